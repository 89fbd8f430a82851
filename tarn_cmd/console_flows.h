// The two flows of tarn_cmd: burn one device (download) or write a new
// package (build). Both report only through their printed lines.
#pragma once

#include "cmd_options.h"
#include "console_records.h"

// With records on, the burn starts only when its record can be written.
bool DoDownload(const CmdOptions& options, ConsoleRecords& records);
bool DoBuild(const CmdOptions& options);
