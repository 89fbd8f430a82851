// SPDX-License-Identifier: Apache-2.0
// Schema versions live in records_meta ("schema_version"). Every change
// runs in one transaction with the version check, so two processes that
// open a fresh or old file at once do the work once.
#include "schema.h"

#include <cstdlib>
#include <vector>

namespace Records {
namespace {

std::string JobsTable(RecordDb::Kind kind) {
    const char* id = kind == RecordDb::Kind::kSqlite ? "INTEGER PRIMARY KEY" : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
    return std::string("CREATE TABLE jobs (id ") + id +
           ", job_id TEXT NOT NULL UNIQUE, station TEXT NOT NULL, port INTEGER NOT NULL, uid TEXT NOT NULL,"
           " package TEXT NOT NULL, project TEXT NOT NULL, package_sha256 TEXT NOT NULL,"
           " result_code INTEGER NOT NULL, result_text TEXT NOT NULL, started_at TEXT NOT NULL,"
           " ended_at TEXT NOT NULL, seconds DOUBLE PRECISION NOT NULL, part_change TEXT, backup_file TEXT,"
           " write_back_cali TEXT)";
}

const char* const kVersion1[] = {
    "CREATE TABLE records_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE INDEX jobs_started ON jobs (started_at)",
    "INSERT INTO records_meta (name, value) VALUES ('schema_version', '1')",
};

// Version 2: the attempt number of each job of a UID, counted for the
// jobs already there in the order they started.
const char* const kVersion2[] = {
    "ALTER TABLE jobs ADD COLUMN attempt INTEGER",
    "CREATE INDEX jobs_uid ON jobs (uid, started_at)",
    "UPDATE jobs SET attempt = (SELECT COUNT(*) FROM jobs AS earlier WHERE earlier.uid = jobs.uid AND"
    " (earlier.started_at < jobs.started_at OR (earlier.started_at = jobs.started_at AND earlier.id <= jobs.id)))"
    " WHERE uid <> ''",
    "UPDATE records_meta SET value = '2' WHERE name = 'schema_version'",
};

// Version 3: whether a job that burned had every partition it wrote read
// back as written (1) or not (0); unknown (NULL) for the jobs already there.
const char* const kVersion3[] = {
    "ALTER TABLE jobs ADD COLUMN verified INTEGER",
    "UPDATE records_meta SET value = '3' WHERE name = 'schema_version'",
};

// Version 4: the pools of per-device identities and the values each UID
// took from them. A value is taken once (the key) and a UID holds one
// value of a pool (the unique pair), whatever the program asks.
const char* const kVersion4[] = {
    "CREATE TABLE identity_pools (name TEXT PRIMARY KEY, kind TEXT NOT NULL, first_value BIGINT NOT NULL,"
    " last_value BIGINT NOT NULL, step BIGINT NOT NULL, next_value BIGINT NOT NULL)",
    "CREATE TABLE identity_values (pool TEXT NOT NULL REFERENCES identity_pools (name), value BIGINT NOT NULL,"
    " uid TEXT NOT NULL, station TEXT NOT NULL, taken_at TEXT NOT NULL, PRIMARY KEY (pool, value),"
    " UNIQUE (pool, uid))",
    "UPDATE records_meta SET value = '4' WHERE name = 'schema_version'",
};

// Version 5: the library's whole account of why a job failed; unknown
// (NULL) for the jobs already there.
const char* const kVersion5[] = {
    "ALTER TABLE jobs ADD COLUMN error_text TEXT",
    "UPDATE records_meta SET value = '5' WHERE name = 'schema_version'",
};

// Version 6: who signed the package (the key id; empty when unsigned) and
// the identity the job wrote into the device (its serial number and its MAC
// addresses as text; empty when none); unknown (NULL) for the jobs already
// there. A serial finds its device.
const char* const kVersion6[] = {
    "ALTER TABLE jobs ADD COLUMN signer TEXT",
    "ALTER TABLE jobs ADD COLUMN serial TEXT",
    "ALTER TABLE jobs ADD COLUMN macs TEXT",
    "CREATE INDEX jobs_serial ON jobs (serial)",
    "UPDATE records_meta SET value = '6' WHERE name = 'schema_version'",
};

// Version 7: the blocks of identities a station leases to give out while
// the server is away, and the values that will never be given (a lease's unused rest,
// the loser of a conflict), each a range [first_value, last_value]. A
// conflict keeps the UID it came from and the value the UID kept.
std::vector<std::string> Version7(RecordDb::Kind kind) {
    const char* id =
        kind == RecordDb::Kind::kSqlite ? "INTEGER PRIMARY KEY" : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
    return {
        std::string("CREATE TABLE identity_leases (id ") + id +
            ", pool TEXT NOT NULL REFERENCES identity_pools (name), first_value BIGINT NOT NULL,"
            " last_value BIGINT NOT NULL, station TEXT NOT NULL, leased_at TEXT NOT NULL, closed_at TEXT)",
        "CREATE INDEX identity_leases_open ON identity_leases (station, closed_at)",
        "CREATE TABLE identity_void (pool TEXT NOT NULL REFERENCES identity_pools (name), first_value BIGINT NOT NULL,"
        " last_value BIGINT NOT NULL, reason TEXT NOT NULL, station TEXT NOT NULL, voided_at TEXT NOT NULL, uid TEXT,"
        " kept_value BIGINT, PRIMARY KEY (pool, first_value))",
        "UPDATE records_meta SET value = '7' WHERE name = 'schema_version'",
    };
}

bool RunAll(RecordDb& db, const char* const* statements, size_t count, std::string& error) {
    for (size_t i = 0; i < count; ++i) {
        if (!db.Run(statements[i], {}, error)) return false;
    }
    return true;
}

bool RunAll(RecordDb& db, const std::vector<std::string>& statements, std::string& error) {
    for (const std::string& statement : statements) {
        if (!db.Run(statement, {}, error)) return false;
    }
    return true;
}

bool CreateTables(RecordDb& db, std::string& error) {
    return db.Run(JobsTable(db.Dialect()), {}, error) &&
           RunAll(db, kVersion1, sizeof kVersion1 / sizeof *kVersion1, error);
}

// The version found; 0 when there are no tables yet.
bool VersionOf(RecordDb& db, int& version, std::string& error) {
    bool exists = false;
    const char* probe = db.Dialect() == RecordDb::Kind::kSqlite
                            ? "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'records_meta'"
                            : "SELECT 1 FROM pg_tables WHERE tablename = 'records_meta' AND schemaname = current_schema()";
    if (!db.Run(probe, {}, [&](const RowView&) { exists = true; }, error)) return false;
    version = 0;
    if (!exists) return true;
    return db.Run("SELECT value FROM records_meta WHERE name = 'schema_version'", {},
                  [&](const RowView& row) { version = std::atoi(row.String(0).c_str()); }, error);
}

// Runs change inside a transaction that holds the schema still.
template <typename Change>
bool Locked(RecordDb& db, std::string& error, Change change) {
    if (!db.Begin(error)) return false;
    // PostgreSQL creates tables without a database-wide lock: a lock of our
    // own keeps two stations from creating them at once.
    if (db.Dialect() == RecordDb::Kind::kPostgres &&
        !db.Run("SELECT pg_advisory_xact_lock(7164912)", {}, error)) {
        db.Rollback();
        return false;
    }
    if (!change() || !db.Commit(error)) {
        db.Rollback();
        return false;
    }
    return true;
}

}  // namespace

bool EnsureSchema(RecordDb& db, std::string& error) {
    int version = 0;
    if (!VersionOf(db, version, error)) return false;
    if (version == kSchemaVersion) return true;
    return Locked(db, error, [&] {
        if (!VersionOf(db, version, error)) return false;
        if (version > kSchemaVersion) {
            error = "the records have schema version " + std::to_string(version) + ", newer than this program's " +
                    std::to_string(kSchemaVersion);
            return false;
        }
        if (version == 0 && !CreateTables(db, error)) return false;
        if (version < 2 && !RunAll(db, kVersion2, sizeof kVersion2 / sizeof *kVersion2, error)) return false;
        if (version < 3 && !RunAll(db, kVersion3, sizeof kVersion3 / sizeof *kVersion3, error)) return false;
        if (version < 4 && !RunAll(db, kVersion4, sizeof kVersion4 / sizeof *kVersion4, error)) return false;
        if (version < 5 && !RunAll(db, kVersion5, sizeof kVersion5 / sizeof *kVersion5, error)) return false;
        if (version < 6 && !RunAll(db, kVersion6, sizeof kVersion6 / sizeof *kVersion6, error)) return false;
        if (version < 7 && !RunAll(db, Version7(db.Dialect()), error)) return false;
        return true;
    });
}

bool CreateVersion1(RecordDb& db, std::string& error) {
    return Locked(db, error, [&] { return CreateTables(db, error); });
}

std::unique_ptr<RecordDb> WithSchema(std::unique_ptr<RecordDb> db, const std::string& shown, std::string& error) {
    if (db && !EnsureSchema(*db, error)) db.reset();
    if (!db) error = shown + ": " + error;
    return db;
}

}  // namespace Records
