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
    long passes = 0;          // jobs that burned
    long verifiedPasses = 0;  // ... with every partition written read back as written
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

// How far one identity pool has been given out, in devices (blocks of
// step values). Counted over the whole pool, whatever window the report
// has; the four figures add up to the pool's size.
struct PoolUse {
    std::string name;  // the layout's field name
    std::string kind;  // "text" or "mac"
    uint64_t first = 0, last = 0, step = 1;
    uint64_t given = 0;   // bound to a UID
    uint64_t leased = 0;  // inside a station's open lease, not bound yet
    uint64_t voided = 0;  // never to be given: a conflict's loser or a lease's unused rest
    uint64_t left = 0;    // never given out: what new leases and takes come from
};

// The signer groups are named by key id, "unsigned" for jobs of an
// unsigned package, and "unknown" for jobs recorded before signers were.
constexpr const char* kUnsignedGroup = "unsigned";
constexpr const char* kUnknownSignerGroup = "unknown";

struct Report {
    ReportFilter filter;
    Figures all;
    std::vector<Figures> stations, packages, signers;
    std::vector<Cause> causes;  // most frequent first
    std::vector<PoolUse> pools;  // by name
};

[[nodiscard]] bool BuildReport(RecordDb& db, const ReportFilter& filter, Report& report, std::string& error);

// How a device is named to find its jobs: by its UID, or by the serial
// number or one of the MAC addresses its records hold, each matched exactly.
enum class DeviceKey { kUid, kSerial, kMac };
// Every job of the device (or devices) key names, in the order they started:
// for a serial or a MAC, every job of each UID a job of which holds it.
[[nodiscard]] bool DeviceJobs(RecordDb& db, DeviceKey key, const std::string& value, std::vector<JobRecord>& jobs,
                              std::string& error);

// The median and the 95th percentile (nearest rank) of values, which it reorders.
void CycleTimes(std::vector<double>& values, double& median, double& p95);

}  // namespace Records
