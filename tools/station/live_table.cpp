// SPDX-License-Identifier: Apache-2.0
// Rendering the board as a table and drawing it over the previous frame
// with terminal control sequences.
#include "live_table.h"

#include <unistd.h>

#include <cstdio>

#include "station_console.h"

namespace Station {
namespace {

constexpr int kBarWidth = 20;

// text cut to at most width columns (a UTF-8 character is one column).
std::string Cut(const std::string& text, size_t width, size_t* used = nullptr) {
    std::string out;
    size_t columns = 0;
    for (char c : text) {
        const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
        if (!continuation && columns == width) break;
        if (!continuation) ++columns;
        out += c;
    }
    if (used) *used = columns;
    return out;
}

// text cut or padded to exactly width columns.
std::string Column(const std::string& text, size_t width) {
    size_t used = 0;
    std::string out = Cut(text, width, &used);
    return out.append(width - used, ' ');
}

std::string Bar(int percent) {
    if (percent < 0) return "";
    const int filled = percent * kBarWidth / 100;
    char text[kBarWidth + 16];
    std::snprintf(text, sizeof text, "[%s%s] %3d%%", std::string(filled, '#').c_str(),
                  std::string(kBarWidth - filled, '-').c_str(), percent);
    return text;
}

std::string State(const PortLine& line) {
    if (line.busy) return line.action.empty() ? "starting" : line.action;
    return line.up ? "finished" : "unplugged";
}

}  // namespace

std::vector<std::string> TableLines(const Board& board, std::chrono::steady_clock::time_point now, size_t width) {
    auto row = [width](const std::string& port, const std::string& uid, const std::string& file,
                       const std::string& state, const std::string& progress, const std::string& last,
                       const std::string& seconds) {
        std::string line = Column(port, 7) + Column(uid, 21) + Column(file, 15) + Column(state, 11) +
                           Column(progress, 28) + Column(last, 44) + seconds;
        return Cut(line, width);
    };
    std::vector<std::string> lines;
    lines.push_back(row("PORT", "UID", "FILE", "ACTION", "PROGRESS", "LAST DEVICE", "SECS"));
    for (const auto& [port, line] : board.Ports()) {
        const double seconds = line.busy ? std::chrono::duration<double>(now - line.started).count()
                                         : (line.last ? line.last->seconds : 0);
        lines.push_back(row(line.socket.empty() ? ComName(port) : Printable(line.socket), Printable(line.uid), Printable(line.file), State(line), Bar(line.percent),
                            line.last ? Describe(*line.last) : "", std::to_string(static_cast<long>(seconds))));
    }
    lines.push_back(Cut(Describe(board.TotalsAt(now)), width));
    return lines;
}

size_t TerminalTable::Width() const {
    const size_t columns = TerminalColumns(_fd);
    if (columns == 0) return 80;
    // The last column stays free: writing into it would wrap on some terminals.
    return columns - 1;
}

void TerminalTable::Draw(const std::vector<std::string>& lines) {
    std::string frame;
    if (_drawn == 0) {
        frame += "\x1b[?25l";  // no cursor blinking across the table
    } else {
        frame += "\x1b[" + std::to_string(_drawn) + "F";  // back to the frame's first line
    }
    for (const std::string& line : lines) frame += "\x1b[2K" + line + "\n";
    frame += "\x1b[J";  // a frame with fewer lines leaves nothing below
    _drawn = lines.size();
    Send(frame);
}

void TerminalTable::Finish() { Send("\x1b[?25h"); }

void TerminalTable::Send(const std::string& bytes) const {
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::write(_fd, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) return;  // a terminal that went away takes no table
        sent += static_cast<size_t>(n);
    }
}

}  // namespace Station
