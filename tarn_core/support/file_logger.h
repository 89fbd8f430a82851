// SPDX-License-Identifier: Apache-2.0
// The process-wide file loggers: a rotating log file per logger name, made
// once per process (the first creation wins).
#pragma once

#include <spdlog/common.h>

#include <string>

#include "support/failure.h"

namespace Support {

// Line pattern of every file sink.
inline constexpr const char kLogPattern[] = "[%Y-%m-%d %H:%M:%S.%e][%n][%t][%^%l%$] %v";

// Registers a logger `name` (level info, never flushed by level) writing to a
// size-rotated file: at most size_mib MiB per file and file_count older files.
// sink_level is the logging library's level number (0 trace .. 6 off). A name
// that is already registered is left as it is and counts as success. The
// library's refusals (zero size, too many files, a file that cannot be
// opened) and sizes outside 1..2047 MiB come back as an Error.
[[nodiscard]] Errors::Failure CreateFileLogger(const std::string& name, const std::string& file_path, int sink_level,
                                                int size_mib, int file_count);

// Builds the sink list for `name` and keeps it in the container; used by
// CreateFileLogger with the container lock held. Throws the logging
// library's error when the sink cannot be made.
void CreateLoggerSinks(const std::string& name, const std::string& file_path, int sink_level, int size_mib,
                       int file_count);

// Makes the registered logger `name` the default logger of every log line;
// false when no logger of that name is registered.
[[nodiscard]] bool SetDefaultLogger(const std::string& name);

// Whether a line of `level` through the default logger reaches one of its
// sinks. The file loggers pass info lines and leave it to their sink to drop
// them ("Level"), so a caller that builds costly text asks this first.
[[nodiscard]] bool DefaultLoggerKeeps(spdlog::level::level_enum level);

// Writes out whatever the loggers still buffer (the file loggers flush at no
// level by themselves).
void FlushLoggers();

// Creates the logger registry and the sink table now. Whatever is created
// after them is destroyed before them at exit, and can log until then.
void PrepareLoggers();

}  // namespace Support
