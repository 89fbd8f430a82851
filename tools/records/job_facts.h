// What a job's record takes from outside the burn itself: the package's
// digest, the calibration fields of the UID log, a fresh job id, the
// station's name.
#pragma once

#include <optional>
#include <string>

#include "job_record.h"

namespace Records {

// SHA-256 of the file as 64 hex digits; empty with the reason in error.
std::string FileSha256(const std::string& path, std::string& error);

// Copies PARTCHANGE, BACKUPFILE and WRITEBACKCALI of the UID log's last
// row into record when that row is the record's device; leaves them unset
// otherwise (no log, no UID, another device's row).
void TakeCalibrationFields(const std::string& uid_log, JobRecord& record);

// The host name.
std::string HostName();

}  // namespace Records
