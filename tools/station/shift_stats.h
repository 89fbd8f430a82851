// SPDX-License-Identifier: Apache-2.0
// What the shift has produced, for the dashboard and for monitoring:
// devices by result, first-pass yield, cycle times, failures by cause and
// the most recent devices. Fed with the station's job ends.
#pragma once

#include <cjson/cJSON.h>

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "station_event.h"

namespace Station {

class ShiftStats {
public:
    // Upper bounds of the cycle-time histogram's buckets, in seconds.
    static constexpr std::array<double, 10> kCycleBuckets = {5, 10, 20, 30, 45, 60, 90, 120, 300, 600};
    // Devices kept for the table of recent devices.
    static constexpr size_t kRecentDevices = 500;

    void Record(const StationEvent& job_end);

    // Totals and the two charts; devicesPerHour is the board's rate of
    // finished devices, of which the passed part makes the units per hour.
    void AddSummary(cJSON* object, double devices_per_hour) const;
    // The recent devices, newest first.
    cJSON* RecentJson() const;
    // The Prometheus text exposition of the counters and the histogram.
    std::string Metrics(unsigned ports_burning, bool burning) const;

private:
    unsigned _passed = 0;
    unsigned _failed = 0;
    unsigned _stopped = 0;
    std::set<std::string> _seenUids;  // devices with a UID that have finished once
    unsigned _units = 0;              // devices finished for the first time
    unsigned _firstPassed = 0;        // of those, passed at the first try
    std::vector<double> _cycles;      // seconds of every finished device
    std::array<unsigned, kCycleBuckets.size()> _buckets{};
    double _cycleSum = 0;
    std::map<std::pair<uint32_t, std::string>, unsigned> _causes;  // (code, text) of failures
    std::deque<StationEvent> _recent;
    std::chrono::system_clock::time_point _started = std::chrono::system_clock::now();
};

}  // namespace Station
