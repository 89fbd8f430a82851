// SPDX-License-Identifier: Apache-2.0
// tarn_station --report: the figures, or one device's jobs, as a table, CSV
// or JSON on standard output.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "report.h"

namespace Station {

void PrintReport(std::FILE* out, const Records::Report& report, const std::string& format);
void PrintDeviceJobs(std::FILE* out, const std::vector<Records::JobRecord>& jobs, const std::string& format);

}  // namespace Station
