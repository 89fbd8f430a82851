// SPDX-License-Identifier: Apache-2.0
// The name and place of a crash record, the same on every platform.
#include <cstdio>
#include <ctime>
#include <system_error>

#include "support/crash_dump.h"
#include "support/path_text.h"

namespace Support {

// Builds a record's file name from a moment in local time, then places it in the dump directory,
// which is created on demand. Failures come back as a value holding the system's reason, and the
// caller's path is set only on success.
std::string CrashDumpFileName(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since_epoch = when.time_since_epoch();
    const std::time_t seconds = duration_cast<std::chrono::seconds>(since_epoch).count();
    // Keeps the part below one second; the name pads it to six digits, so 42 becomes "000042".
    const long micros = static_cast<long>(duration_cast<microseconds>(since_epoch).count() % 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y_%m_%d_%H_%M_%S_", &local);
    char name[64];
    std::snprintf(name, sizeof name, "Tarn-%s%06ld.dmp", stamp, micros);
    return name;
}

Errors::Failure CrashDumpPath(std::chrono::system_clock::time_point when, std::filesystem::path& file) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::current_path(ec) / "dump";
    // Skipped after a failed lookup, so that ec still holds the first error.
    if (!ec) std::filesystem::create_directories(dir, ec);
    if (ec)
        return Errors::Failure("[WriteCrashDump] Failed to create directory: " + TextFromPath(dir) + ": " +
                                 ec.message());
    file = dir / CrashDumpFileName(when);
    return {};
}

}  // namespace Support
