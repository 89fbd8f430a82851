// SPDX-License-Identifier: Apache-2.0
// Open when needed, bring the schema up, write.
#include "sqlite_sink.h"

#include <sys/stat.h>

#include "job_rows.h"
#include "schema.h"

namespace Records {

RecordDb* SqliteSink::Current(std::string& error) {
    struct stat file {};
    const bool same = ::stat(_path.c_str(), &file) == 0 && file.st_dev == _device && file.st_ino == _inode;
    if (_db && same) return _db.get();
    _db = OpenSqlite(_path, error);
    if (_db && !EnsureSchema(*_db, error)) _db.reset();
    if (!_db || ::stat(_path.c_str(), &file) != 0) {
        _db.reset();
        error = _path + ": " + error;
        return nullptr;
    }
    _device = file.st_dev;
    _inode = file.st_ino;
    return _db.get();
}

bool SqliteSink::Ready(std::string& error) {
    RecordDb* db = Current(error);
    // A write that changes nothing still has to reach the file: a full disk
    // or a size limit shows here, not after the next device.
    if (db && db->Begin(error) &&
        db->Run("UPDATE records_meta SET value = value WHERE name = 'schema_version'", {}, error) &&
        db->Commit(error)) {
        return true;
    }
    if (db) {
        db->Rollback();
        _db.reset();
        error = _path + ": " + error;
    }
    return false;
}

bool SqliteSink::Write(const JobRecord& record, std::string& error) {
    RecordDb* db = Current(error);
    if (!db) return false;
    if (!WriteJob(*db, record, error)) {
        _db.reset();  // the next write starts from a fresh connection
        error = _path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace Records
