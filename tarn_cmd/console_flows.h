// The two flows of tarn_cmd: burn one device (download) or write a new
// package (build). Both report only through their printed lines.
#pragma once

#include "cmd_options.h"

bool DoDownload(const CmdOptions& options);
bool DoBuild(const CmdOptions& options);
