// SPDX-License-Identifier: Apache-2.0
// What a job's record takes from outside the burn itself: the calibration
// fields of the UID log, a fresh job id, the station's name.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "job_record.h"

namespace Records {

// Copies PARTCHANGE, BACKUPFILE and WRITEBACKCALI of the UID log's last
// row into record when that row is the record's device; leaves them unset
// otherwise (no log, no UID, another device's row).
void TakeCalibrationFields(const std::string& uid_log, JobRecord& record);

// The package's file name as a record keeps it (UTF-8), from its path as
// text in the system's code page.
std::string PackageName(const std::string& path);

// A fresh job id: 32 hex digits from the system's random source.
std::string NewJobId();

// The host name.
std::string HostName();

// What every job of one run shares.
struct RunFacts {
    std::string station;
    std::string package;  // the package's file name
    std::string project;
    std::string packageSha256;
    std::string signer;  // the key id that signed the package; empty when unsigned
};

// The record of a job that ended at `ended` after `seconds`, with a fresh
// job id and the calibration fields from the port's UID log.
JobRecord EndedJob(const RunFacts& run, unsigned port, const std::string& uid, uint32_t code, const std::string& text,
                   std::chrono::system_clock::time_point ended, double seconds, const std::string& uid_log);

}  // namespace Records
