// SPDX-License-Identifier: Apache-2.0
// One lock keeps lines whole when several threads print at once.
#include "support/console.h"

#include <cstdio>
#include <mutex>

namespace Support {
namespace {

struct Console {
    std::mutex lock;
    ConsoleSink sink;
};

// Lives to process exit: a static destructor may still print.
Console& TheConsole() {
    static Console* console = new Console;
    return *console;
}

void Print(ConsoleStream stream, const std::string& text) {
    Console& console = TheConsole();
    std::lock_guard<std::mutex> guard(console.lock);
    if (console.sink) {
        console.sink(stream, text);
        return;
    }
    std::FILE* out = stream == ConsoleStream::Out ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

}  // namespace

void PrintLine(const std::string& text) { Print(ConsoleStream::Out, text); }

void PrintErrorLine(const std::string& text) { Print(ConsoleStream::Err, text); }

void SetConsoleSink(ConsoleSink sink) {
    Console& console = TheConsole();
    std::lock_guard<std::mutex> guard(console.lock);
    console.sink = std::move(sink);
}

}  // namespace Support
