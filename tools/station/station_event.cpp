// SPDX-License-Identifier: Apache-2.0
// Names and times shared by the station's views.
#include "station_event.h"

#include <cmath>
#include <cstdio>

namespace Station {

std::string ComName(unsigned port) { return "COM" + std::to_string(port); }

std::string Describe(const DeviceResult& result) {
    if (result.stopped) return "stopped";
    if (result.code == 0) return "ok";
    std::string text = "FAIL " + std::to_string(result.code) + " " + result.text;
    if (!result.operatorText.empty()) text += " - " + result.operatorText;
    return text;
}

std::string Describe(const Totals& totals) {
    const long seconds = static_cast<long>(totals.seconds);
    char clock[64];
    std::snprintf(clock, sizeof clock, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", Rounded(totals.devicesPerHour, 1));
    return "burned " + std::to_string(totals.burned) + "  failed " + std::to_string(totals.failed) + "  stopped " +
           std::to_string(totals.stopped) + "  " + rate + " devices/hour  " + clock;
}

std::string Printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

double Rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

}  // namespace Station
