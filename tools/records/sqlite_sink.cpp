// Open, bring the schema up, write, close.
#include "sqlite_sink.h"

#include "job_rows.h"
#include "record_db.h"
#include "schema.h"

namespace Records {
namespace {

std::unique_ptr<RecordDb> OpenCurrent(const std::string& path, std::string& error) {
    std::unique_ptr<RecordDb> db = OpenSqlite(path, error);
    if (db && !EnsureSchema(*db, error)) db.reset();
    if (!db) error = path + ": " + error;
    return db;
}

}  // namespace

bool SqliteSink::Ready(std::string& error) {
    std::unique_ptr<RecordDb> db = OpenCurrent(_path, error);
    // A write that changes nothing still has to reach the file: a full disk
    // or a size limit shows here, not after the next device.
    if (!db || !db->Begin(error) ||
        !db->Run("UPDATE records_meta SET value = value WHERE name = 'schema_version'", {}, error) ||
        !db->Commit(error)) {
        if (db) error = _path + ": " + error;
        return false;
    }
    return true;
}

bool SqliteSink::Write(const JobRecord& record, std::string& error) {
    std::unique_ptr<RecordDb> db = OpenCurrent(_path, error);
    if (!db) return false;
    if (!WriteJob(*db, record, error)) {
        error = _path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace Records
