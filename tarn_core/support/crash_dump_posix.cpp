// SPDX-License-Identifier: Apache-2.0
// Writes crash records as text: what was caught, the process and thread, and
// the symbolised stack captured by the guard.
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/crash_dump.h"

namespace fs = std::filesystem;

namespace Support {

// Writes the report's text and stack as a text file, stopping at the first step that fails and
// returning its reason. Process and thread details are taken from the caller, so it must run on
// the thread that was caught.
Errors::Failure WriteCrashDump(const CrashReport& report) {
    fs::path file;
    if (Errors::Failure error = CrashDumpPath(std::chrono::system_clock::now(), file)) return error;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return Errors::Failure("[WriteCrashDump] Failed to create file: " + file.string());

    char thread_name[32] = "";
    pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
    out << "Tarn crash record\n"
        << "entry: " << report.entry << "\n"
        << "caught: " << report.caught << "\n"
        << "process: " << getpid() << "\n"
        << "thread: " << gettid() << " \"" << thread_name << "\"\n"
        << "backtrace:\n";
    // Returns null when it cannot allocate; each frame is then written as "?". The strings share
    // the array's one block, so a single free releases them.
    char** symbols = backtrace_symbols(report.frames, report.frame_count);
    for (int i = 0; i < report.frame_count; ++i) {
        out << "  #" << i << " " << (symbols ? symbols[i] : "?") << "\n";
    }
    std::free(symbols);
    // Pushes buffered text out first, so that the check below also sees a failed write.
    out.flush();
    if (!out) return Errors::Failure("[WriteCrashDump] Failed to write file: " + file.string());
    return {};
}

}  // namespace Support
