// SPDX-License-Identifier: Apache-2.0
// Job rows written into and read from a records database.
#pragma once

#include <string>

#include "job_record.h"
#include "record_db.h"

namespace Records {

// One transaction: the attempt number is counted and the row inserted
// together. A row whose job id is already there is left as it is, so
// sending a row again does no harm. False with the reason in error.
[[nodiscard]] bool WriteJob(RecordDb& db, const JobRecord& record, std::string& error);

// The columns of a job, in the order RecordFromRow reads them, with the
// row's id last.
extern const char* const kJobColumns;
JobRecord RecordFromRow(const RowView& row);

}  // namespace Records
