// SPDX-License-Identifier: Apache-2.0
// Takes the library's console lines (Support::PrintLine, PrintErrorLine) for
// the lifetime of the object, so a test can see what a user would have been
// shown and on which stream; the streams get them again afterwards.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/console.h"

// Found by GoogleTest through the type, so a failed comparison names the stream.
namespace Support {
inline void PrintTo(ConsoleStream stream, std::ostream* out) {
    *out << (stream == ConsoleStream::Out ? "stdout" : "stderr");
}
}  // namespace Support

namespace TestSupport {

class ConsoleCapture {
public:
    using Line = std::pair<Support::ConsoleStream, std::string>;

    ConsoleCapture() {
        Support::SetConsoleSink([this](Support::ConsoleStream stream, const std::string& text) {
            std::lock_guard<std::mutex> lock(_mutex);
            _lines.emplace_back(stream, text);
        });
    }
    ~ConsoleCapture() { Support::SetConsoleSink(nullptr); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // The lines so far, in the order printed; safe while other threads print.
    std::vector<Line> Lines() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines;
    }

private:
    mutable std::mutex _mutex;
    std::vector<Line> _lines;
};

}  // namespace TestSupport
