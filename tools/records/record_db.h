// SPDX-License-Identifier: Apache-2.0
// One connection to a records database, SQLite or PostgreSQL, seen through
// the little both have in common: statements with numbered text parameters
// ($1, $2, ...) whose rows come back as text. Values never become part of
// the SQL; the statements themselves are fixed texts of this program.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Records {

using Param = std::optional<std::string>;  // nullopt is NULL

// One row of a result, valid during the row callback only.
class RowView {
public:
    virtual ~RowView() = default;
    // The column's text; null for NULL.
    virtual const char* Text(int column) const = 0;
    std::string String(int column) const {
        const char* text = Text(column);
        return text ? text : "";
    }
    // The column as a number (0 for NULL).
    virtual double Number(int column) const;
};

using RowFn = std::function<void(const RowView&)>;

class RecordDb {
public:
    enum class Kind { kSqlite, kPostgres };
    virtual ~RecordDb() = default;
    virtual Kind Dialect() const = 0;
    // Runs one statement; false with the reason in error.
    [[nodiscard]] virtual bool Run(const std::string& sql, const std::vector<Param>& params, const RowFn& onRow,
                                   std::string& error) = 0;
    [[nodiscard]] bool Run(const std::string& sql, const std::vector<Param>& params, std::string& error) {
        return Run(sql, params, nullptr, error);
    }
    // A write transaction: SQLite takes its write lock at once, so a
    // transaction never fails half-way for a lock.
    [[nodiscard]] bool Begin(std::string& error) {
        return Run(Dialect() == Kind::kSqlite ? "BEGIN IMMEDIATE" : "BEGIN", {}, error);
    }
    [[nodiscard]] bool Commit(std::string& error) { return Run("COMMIT", {}, error); }
    void Rollback() {
        std::string ignored;
        static_cast<void>(Run("ROLLBACK", {}, ignored));
    }
};

// How long a writer waits for another one's lock before the write fails.
constexpr int kBusyTimeoutMs = 5000;

// Opens (and creates) an SQLite file: WAL journal, full sync, the busy bound.
std::unique_ptr<RecordDb> OpenSqlite(const std::string& path, std::string& error);
// When a connection's waits for its server end: a time on the steady clock
// that another thread may bring forward (a station that stops); never
// until it is set.
class GiveUp {
public:
    using Clock = std::chrono::steady_clock;
    void At(Clock::time_point when) { _at = when.time_since_epoch().count(); }
    bool Passed() const { return Clock::now().time_since_epoch().count() >= _at; }

private:
    std::atomic<Clock::rep> _at{std::numeric_limits<Clock::rep>::max()};
};

// Connects to a PostgreSQL server; errors carry no password. Every wait of
// the connection for its server (connecting, each statement) also ends when
// giveUp has passed; the statement then fails.
std::unique_ptr<RecordDb> OpenPostgres(const std::string& target, std::string& error,
                                       const GiveUp* giveUp = nullptr);

}  // namespace Records
