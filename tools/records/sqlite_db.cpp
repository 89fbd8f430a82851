// SPDX-License-Identifier: Apache-2.0
// RecordDb on an SQLite file. Statements are prepared once per connection
// and kept; parameters are bound by their names ($1, $2, ...).
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "record_db.h"
#include "support/path_text.h"

namespace Records {
namespace {

class SqliteRow : public RowView {
public:
    explicit SqliteRow(sqlite3_stmt* statement) : _statement(statement) {}
    const char* Text(int column) const override {
        return reinterpret_cast<const char*>(sqlite3_column_text(_statement, column));
    }
    // Straight from the stored value: no round trip through text.
    double Number(int column) const override {
        if (sqlite3_column_type(_statement, column) == SQLITE_TEXT) return RowView::Number(column);
        return sqlite3_column_double(_statement, column);
    }

private:
    sqlite3_stmt* _statement;
};

// Waits for another connection's lock in short steps up to the busy bound.
// SQLite's own busy time-out sleeps ever longer (up to 100 ms a try), so
// under a few busy writers one of them kept missing the short moments the
// lock was free and waited half a second for a write of a millisecond.
class BusyWait {
public:
    static int Retry(void* self, int tries) { return static_cast<BusyWait*>(self)->Again(tries); }

private:
    int Again(int tries) {
        const auto now = std::chrono::steady_clock::now();
        if (tries == 0) _since = now;
        if (now - _since >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        return 1;
    }

    std::chrono::steady_clock::time_point _since;
};

class SqliteDb : public RecordDb {
public:
    explicit SqliteDb(sqlite3* db) : _db(db) { sqlite3_busy_handler(_db, &BusyWait::Retry, &_busy); }
    ~SqliteDb() override {
        for (auto& [sql, statement] : _statements) sqlite3_finalize(statement);
        sqlite3_close(_db);
    }
    Kind Dialect() const override { return Kind::kSqlite; }

    bool Run(const std::string& sql, const std::vector<Param>& params, const RowFn& onRow,
             std::string& error) override {
        sqlite3_stmt* statement = Prepared(sql, error);
        if (!statement) return false;
        for (size_t i = 0; i < params.size(); ++i) {
            const int index = sqlite3_bind_parameter_index(statement, ("$" + std::to_string(i + 1)).c_str());
            if (index == 0) continue;  // a parameter this statement does not use
            const int bound = params[i] ? sqlite3_bind_text(statement, index, params[i]->c_str(),
                                                            static_cast<int>(params[i]->size()), SQLITE_TRANSIENT)
                                        : sqlite3_bind_null(statement, index);
            if (bound != SQLITE_OK) return Fail(statement, error);
        }
        const SqliteRow row(statement);
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            if (onRow) onRow(row);
        }
        if (step != SQLITE_DONE) return Fail(statement, error);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return true;
    }

private:
    sqlite3_stmt* Prepared(const std::string& sql, std::string& error) {
        auto found = _statements.find(sql);
        if (found != _statements.end()) return found->second;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(_db);
            return nullptr;
        }
        _statements.emplace(sql, statement);
        return statement;
    }

    bool Fail(sqlite3_stmt* statement, std::string& error) {
        error = sqlite3_errmsg(_db);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return false;
    }

    sqlite3* _db;
    BusyWait _busy;
    std::map<std::string, sqlite3_stmt*> _statements;
};

}  // namespace

double RowView::Number(int column) const {
    const char* text = Text(column);
    return text ? std::strtod(text, nullptr) : 0;
}

std::unique_ptr<RecordDb> OpenSqlite(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    // The path is text in the system's code page; SQLite takes UTF-8.
    const std::string name = Support::Utf8FromPath(Support::PathFromText(path));
    const int opened = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (opened != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<RecordDb> connection = std::make_unique<SqliteDb>(db);
    // WAL lets readers (a report) run beside writers; FULL makes a committed
    // job survive a power cut, not only a killed process.
    // Processes opening a new file at once can each hold the read lock that
    // the switch must raise; SQLite then refuses one at once instead of
    // waiting, so the switch is tried again until the busy time-out.
    std::string mode;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    while (!connection->Run("PRAGMA journal_mode=WAL", {}, [&](const RowView& row) { mode = row.String(0); }, error)) {
        if (sqlite3_errcode(db) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!connection->Run("PRAGMA synchronous=FULL", {}, error)) return nullptr;
    if (mode != "wal") {
        error = "cannot switch to WAL mode (journal mode is \"" + mode + "\")";
        return nullptr;
    }
    return connection;
}

}  // namespace Records
