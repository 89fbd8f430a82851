// SPDX-License-Identifier: Apache-2.0
// The event lines' way out: each line flushed at once, so that a failed
// write is seen at the event that made it.
#include <cerrno>
#include <cstring>

#include "event_writers.h"

namespace Station {

void LineOut::Line(const std::string& text) {
    if (!_lost.empty()) return;
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), _out) == text.size() &&
                         std::fputc('\n', _out) != EOF && std::fflush(_out) == 0;
    if (!written) _lost = errno != 0 ? std::strerror(errno) : "write error";
}

}  // namespace Station
