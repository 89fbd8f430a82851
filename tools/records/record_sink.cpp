// SPDX-License-Identifier: Apache-2.0
// Choosing the store from the --records= target.
#include "record_sink.h"

#include "record_db.h"
#include "schema.h"
#include "sqlite_sink.h"

namespace Records {

// Sorts targets by prefix alone, so one target string leads writer and reader to the same kind of
// store.
bool IsServerTarget(const std::string& target) {
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

std::unique_ptr<RecordSink> MakeRecordSink(const std::string& target, const std::string& outbox) {
    if (IsServerTarget(target)) return MakeLineSink(target, outbox);
    // The outbox path goes unused for a file target.
    return std::make_unique<SqliteSink>(target);
}

std::unique_ptr<RecordDb> OpenForReading(const std::string& target, std::string& error) {
    if (IsServerTarget(target)) return OpenLineDatabase(target, error);
    return WithSchema(OpenSqlite(target, error), target, error);
}

}  // namespace Records
