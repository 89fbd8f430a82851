// SPDX-License-Identifier: Apache-2.0
// One device job as the records keep it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Records {

struct JobRecord {
    std::string jobId;  // unique over every station: a resent row is recognised
    std::string station;
    unsigned port = 0;
    std::string uid;  // empty when the job ended before the device told it
    std::string package;  // the package's file name
    std::string project;
    std::string packageSha256;
    uint32_t resultCode = 0;  // 0: burned
    std::string resultText;   // empty when burned
    std::string startedAt;    // UTC, ISO 8601 with milliseconds
    std::string endedAt;
    double seconds = 0;
    // The calibration outcome of the UID log ("ok", "ng", "NA"); unset when
    // the log has no row for this job's device.
    std::optional<std::string> partChange;
    std::optional<std::string> backupFile;
    std::optional<std::string> writeBackCali;
    // Which job of this UID it is, counted by the database it is written to;
    // unset without a UID.
    std::optional<long> attempt;
    // Burned with every partition it wrote read back as written; false for
    // a job that was not read back, or failed (and for jobs recorded before
    // the records kept it).
    bool verified = false;
    // Why the job failed, as the library tells it: every layer from the job
    // down to the request that failed ("job COM3: entry app: Send data
    // (total 0x00003000 of app): 263 TIMEOUT"); empty when burned, when the
    // library gave none, and for jobs recorded before the records kept it.
    std::string errorText;
    // The key id of the package's signer; empty when it was unsigned.
    std::string signer;
    // The identity given to the device for this job (written unless the job
    // failed before): its serial number and its MAC addresses
    // ("02:00:00:00:00:00 02:00:00:00:00:01"); empty when it was given none.
    // Jobs recorded before the records kept them have all three empty.
    std::string serial;
    std::string macs;
};

}  // namespace Records
