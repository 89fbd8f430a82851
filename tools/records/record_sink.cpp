// Choosing the store from the --records= target.
#include "record_sink.h"

#include "line_sink.h"
#include "record_db.h"
#include "schema.h"
#include "server_target.h"

namespace Records {

bool IsServerTarget(const std::string& target) {
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

std::unique_ptr<RecordSink> MakeRecordSink(const std::string& target, const std::string& outbox) {
    if (IsServerTarget(target)) return std::make_unique<LineSink>(target, outbox);
    return std::make_unique<SqliteSink>(target);
}

std::unique_ptr<RecordDb> OpenForReading(const std::string& target, std::string& error) {
    const bool server = IsServerTarget(target);
    std::unique_ptr<RecordDb> db = server ? OpenPostgres(target, error) : OpenSqlite(target, error);
    if (db && !EnsureSchema(*db, error)) db.reset();
    if (!db) error = (server ? MaskedTarget(target) : target) + ": " + error;
    return db;
}

}  // namespace Records
