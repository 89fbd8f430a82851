// SPDX-License-Identifier: Apache-2.0
// Line assembly and answers of the AT port.
#include "at_port.h"

#include <spdlog/spdlog.h>

namespace Sim {
namespace {

constexpr size_t kMaxLine = 1024;

// Printable for the summary and the log: other bytes as \xNN.
std::string Printable(const std::string& line) {
    std::string text;
    for (unsigned char c : line) {
        if (c >= 0x20 && c < 0x7F)
            text += static_cast<char>(c);
        else
            text += fmt::format("\\x{:02X}", c);
    }
    return text;
}

}  // namespace

bool AtPort::Feed(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '\r' || c == '\n') {
            if (!_line.empty() && !OnLine(_line)) return false;
            _line.clear();
        } else if (_line.size() < kMaxLine) {
            _line += c;
        }
    }
    return true;
}

bool AtPort::OnLine(const std::string& line) {
    SPDLOG_INFO("AT line: {}", Printable(line));
    _summary.AddAtCommand(Printable(line));
    if (line == "AT^AUTODL") return false;
    std::string answer = "ERROR\r\n";
    if (line.rfind("AT^STATION=", 0) == 0) {
        if (!_stationReply) return true;  // a device that does not answer
        answer = *_stationReply + "\r\n";
    }
    _write(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
    return true;
}

}  // namespace Sim
