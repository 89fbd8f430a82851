// SPDX-License-Identifier: Apache-2.0
// tarn_station: burns one package into every device that shows up on a
// matching port, through tarn_core's JSON family alone, and shows what every
// port is doing.
#pragma once

#include "station_options.h"

namespace Station {

// Exit status: 0 when every device succeeded, 1 when one failed or was
// stopped (or --count was not reached), 2 for bad input, kOutputLost when
// the events could not be written to standard output.
inline constexpr int kOutputLost = 3;
int Run(const Options& options);

// Where --records= points (absolute), or records.db in the configuration directory.
std::string RecordsTarget(const Options& options, const std::string& config_dir);

}  // namespace Station
