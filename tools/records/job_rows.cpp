// SPDX-License-Identifier: Apache-2.0
// The insert and the select shared by both databases.
#include "job_rows.h"

#include <cstdio>

namespace Records {
namespace {

// Stores a job as one row and turns a selected row back into a record. Both directions go by
// position: WriteJob's parameters follow the placeholders here, and RecordFromRow's indexes follow
// kJobColumns, so a new column must be placed alike in each pair. The attempt is no parameter but
// is counted by the insert itself: a UID with two rows gets 3, and an empty UID gets NULL. A job
// id already present keeps its row and its old attempt.
const char* const kInsert =
    "INSERT INTO jobs (job_id, station, port, uid, package, project, package_sha256, result_code, result_text,"
    " started_at, ended_at, seconds, part_change, backup_file, write_back_cali, verified, error_text, signer,"
    " serial, macs, attempt)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20,"
    " CASE WHEN $4 = '' THEN NULL ELSE (SELECT COUNT(*) + 1 FROM jobs WHERE uid = $4) END)"
    " ON CONFLICT (job_id) DO NOTHING";

// Fixed to milliseconds, as the stored times are: 12.34567 becomes "12.346".
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// Keeps NULL apart from empty text, so a field that was never set comes back unset.
std::optional<std::string> Optional(const RowView& row, int column) {
    const char* text = row.Text(column);
    return text ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

// The position in this list is the index RecordFromRow uses. The row's id stands at 16, between
// attempt and verified, and is not read into the record; inserting a column anywhere but at the
// end shifts every index after it.
const char* const kJobColumns =
    "job_id, station, port, uid, package, project, package_sha256, result_code, result_text, started_at, ended_at,"
    " seconds, part_change, backup_file, write_back_cali, attempt, id, verified, error_text,"
    " signer, serial, macs";

JobRecord RecordFromRow(const RowView& row) {
    JobRecord record;
    record.jobId = row.String(0);
    record.station = row.String(1);
    record.port = static_cast<unsigned>(row.Number(2));
    record.uid = row.String(3);
    record.package = row.String(4);
    record.project = row.String(5);
    record.packageSha256 = row.String(6);
    record.resultCode = static_cast<uint32_t>(row.Number(7));
    record.resultText = row.String(8);
    record.startedAt = row.String(9);
    record.endedAt = row.String(10);
    record.seconds = row.Number(11);
    record.partChange = Optional(row, 12);
    record.backupFile = Optional(row, 13);
    record.writeBackCali = Optional(row, 14);
    // The attempt is NULL for a job without a UID, so the text is tested before the number is
    // taken.
    if (row.Text(15)) record.attempt = static_cast<long>(row.Number(15));
    record.verified = row.Number(17) == 1;
    record.errorText = row.String(18);
    record.signer = row.String(19);
    record.serial = row.String(20);
    record.macs = row.String(21);
    return record;
}

// The lock has to come before the insert: it lasts until the transaction ends, so the next station
// counts only after this row is committed. Jobs without a UID have no attempt to count and skip
// it.
bool WriteJob(RecordDb& db, const JobRecord& record, std::string& error) {
    if (!db.Begin(error)) return false;
    // Two stations that write jobs of one UID at once would count the same
    // attempt; on a shared server each UID's count is taken in turn.
    if (db.Dialect() == RecordDb::Kind::kPostgres && !record.uid.empty() &&
        !db.Run("SELECT pg_advisory_xact_lock(hashtext($1))", {record.uid}, error)) {
        db.Rollback();
        return false;
    }
    // The order is that of $1 to $20 in kInsert. The calibration fields go in as optionals, so an
    // unset one is not written as empty text.
    const std::vector<Param> params = {record.jobId,
                                       record.station,
                                       std::to_string(record.port),
                                       record.uid,
                                       record.package,
                                       record.project,
                                       record.packageSha256,
                                       std::to_string(record.resultCode),
                                       record.resultText,
                                       record.startedAt,
                                       record.endedAt,
                                       Seconds(record.seconds),
                                       record.partChange,
                                       record.backupFile,
                                       record.writeBackCali,
                                       std::string(record.verified ? "1" : "0"),
                                       record.errorText,
                                       record.signer,
                                       record.serial,
                                       record.macs};
    // A resent job inserts nothing yet still commits and returns true, so the sender can treat it
    // as delivered. A failed commit is rolled back as well, so that the connection is not left
    // inside a transaction.
    if (!db.Run(kInsert, params, error) || !db.Commit(error)) {
        db.Rollback();
        return false;
    }
    return true;
}

}  // namespace Records
