// SPDX-License-Identifier: Apache-2.0
// The live table on a terminal: a header, one line per port, a line of
// totals, redrawn in place as one write so that it neither flickers nor
// scrolls.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "board.h"

namespace Station {

// The table's lines, each cut to width columns.
std::vector<std::string> TableLines(const Board& board, std::chrono::steady_clock::time_point now, size_t width);

class TerminalTable {
public:
    explicit TerminalTable(int fd) : _fd(fd) {}
    // Columns of the terminal (80 when it does not say).
    size_t Width() const;
    // Replaces the frame drawn before with lines.
    void Draw(const std::vector<std::string>& lines);
    // Leaves the last frame on the screen and gives the cursor back.
    void Finish();

private:
    void Send(const std::string& bytes) const;

    int _fd;
    size_t _drawn = 0;  // lines of the frame on the screen
};

}  // namespace Station
