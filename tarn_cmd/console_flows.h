// SPDX-License-Identifier: Apache-2.0
// The two flows of tarn_cmd: burn one device (download) or write a new
// package (build). Both report only through their printed lines.
#pragma once

#include <string>

#include "cmd_options.h"
#include "console_identity.h"
#include "console_records.h"

// How a download ended; kRefused: the identity layout does not fit the
// loaded package, so no device was waited for.
enum class DownloadEnd { kBurned, kFailed, kRefused };

// With records on, the burn starts only when its record can be written.
DownloadEnd DoDownload(const CmdOptions& options, ConsoleRecords& records, const ConsoleIdentity& identity);
bool DoBuild(const CmdOptions& options);

// Whether something is at path, given as the exports take it: 8-bit text,
// in the ANSI code page on Windows.
bool PathExists(const std::string& path);
