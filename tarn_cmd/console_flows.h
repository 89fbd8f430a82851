// SPDX-License-Identifier: Apache-2.0
// The two flows of tarn_cmd: burn one device (download) or write a new
// package (build). Both report only through their printed lines.
#pragma once

#include <string>

#include "cmd_options.h"
#include "console_identity.h"
#include "console_records.h"

// With records on, the burn starts only when its record can be written.
bool DoDownload(const CmdOptions& options, ConsoleRecords& records, const ConsoleIdentity& identity);
bool DoBuild(const CmdOptions& options);

// Whether something is at path, given as the exports take it: 8-bit text,
// in the ANSI code page on Windows.
bool PathExists(const std::string& path);
