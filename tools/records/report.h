// SPDX-License-Identifier: Apache-2.0
// The figures of a production run, computed from the records of either
// database: yield, pace, cycle times and what failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job_record.h"
#include "record_db.h"

namespace Records {

struct ReportFilter {
    std::string since;    // jobs started at or after (stored form); empty: no bound
    std::string until;    // jobs started before; empty: no bound
    std::string station;  // one station; empty: all
};

// Figures of one group of jobs (all, one station, one package).
struct Figures {
    std::string name;
    long jobs = 0;
    long devices = 0;        // distinct UIDs; jobs that ended before a UID was read are not devices
    long passed = 0;         // devices with a job that burned
    long failed = 0;         // devices without one
    long firstAttempts = 0;  // jobs that were the first of their UID
    long firstPasses = 0;    // ... and burned
    double firstPassYield = 0;  // firstPasses / firstAttempts (0 without any)
    double unitsPerHour = 0;    // passed devices over the time from first start to last end
    double medianSeconds = 0;   // of the jobs that burned
    double p95Seconds = 0;      // nearest rank
    std::string firstStart, lastEnd;
};

struct Cause {
    uint32_t code = 0;
    std::string text;
    long jobs = 0;
};

struct Report {
    ReportFilter filter;
    Figures all;
    std::vector<Figures> stations, packages;
    std::vector<Cause> causes;  // most frequent first
};

[[nodiscard]] bool BuildReport(RecordDb& db, const ReportFilter& filter, Report& report, std::string& error);
// Every job of one device, in the order they started.
[[nodiscard]] bool DeviceJobs(RecordDb& db, const std::string& uid, std::vector<JobRecord>& jobs, std::string& error);

// The median and the 95th percentile (nearest rank) of values, which it reorders.
void CycleTimes(std::vector<double>& values, double& median, double& p95);

}  // namespace Records
