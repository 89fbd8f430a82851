// SPDX-License-Identifier: Apache-2.0
// tarn_station --report.
#pragma once

#include "station_options.h"

namespace Station {

// Prints the report the options ask for; 0, or 2 when the records cannot
// be read (the reason on standard error).
int RunReport(const Options& options);

}  // namespace Station
