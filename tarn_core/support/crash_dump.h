// SPDX-License-Identifier: Apache-2.0
// Crash records: what a guard caught, written as
// dump/Tarn-YYYY_MM_DD_HH_MM_SS_uuuuuu.dmp below the current directory (a
// text record on Linux, a minidump on Windows).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "support/failure.h"

namespace Support {

struct CrashReport {
    static constexpr int kMaxFrames = 64;

    std::string entry;   // the guarded entry point
    std::string caught;  // what was caught, in words
    void* frames[kMaxFrames] = {};
    int frame_count = 0;
    // Windows: the EXCEPTION_POINTERS of a processor fault, for the minidump.
    void* exception = nullptr;
};

// "Tarn-" + local date and time + "_" + microseconds (six digits) + ".dmp".
std::string CrashDumpFileName(std::chrono::system_clock::time_point when);

// The file for the record of a crash at `when`, in "dump" below the current
// directory, which is made when missing; the reason when it cannot be.
[[nodiscard]] Errors::Failure CrashDumpPath(std::chrono::system_clock::time_point when,
                                             std::filesystem::path& file);

// Writes the record of the calling thread into the dump directory (created
// when missing, an existing file of the same name replaced). Returns the
// reason when the directory or the file cannot be written.
[[nodiscard]] Errors::Failure WriteCrashDump(const CrashReport& report);

}  // namespace Support
