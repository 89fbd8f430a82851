// SPDX-License-Identifier: Apache-2.0
// The station's lease file. Its tables are its own (not the records'
// schema): it is never shared with another station.
#include "lease_local.h"

#include <algorithm>

#include "whole_number.h"

namespace Records {
namespace {

// Keeps, in a SQLite file of the station, the ranges of values leased to it and the values it has
// bound to UIDs. UsePools comes first, since the lookups and the stock count walk the pools it
// stores. PeekNext only proposes values; Give moves the leases on and records the binding in one
// transaction. A binding given as unsent stays listed by Unsent until MarkSent or Settle closes
// it. Leases are added in batches and dropped together.
const char* const kTables[] = {
    "CREATE TABLE IF NOT EXISTS lease_pools (name TEXT PRIMARY KEY, kind TEXT NOT NULL, first_value INTEGER NOT NULL,"
    " last_value INTEGER NOT NULL, step INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS leases (id INTEGER PRIMARY KEY, pool TEXT NOT NULL, first_value INTEGER NOT NULL,"
    " last_value INTEGER NOT NULL, next_value INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS bindings (pool TEXT NOT NULL, value INTEGER NOT NULL, uid TEXT NOT NULL,"
    " given_at TEXT NOT NULL, sent INTEGER NOT NULL, PRIMARY KEY (pool, value), UNIQUE (pool, uid))",
};

// The order of the pools does not matter. The shown name is left out of the comparison because the
// file does not store it.
bool SamePools(const std::vector<IdentityPool>& a, const std::vector<IdentityPool>& b) {
    if (a.size() != b.size()) return false;
    for (const IdentityPool& pool : a) {
        const auto same = std::find_if(b.begin(), b.end(), [&](const IdentityPool& other) {
            return other.name == pool.name && other.kind == pool.kind && other.first == pool.first &&
                   other.last == pool.last && other.step == pool.step;
        });
        if (same == b.end()) return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<LeaseLocal> LeaseLocal::Open(const std::string& path, std::string& error) {
    std::unique_ptr<RecordDb> db = OpenSqlite(path, error);
    if (!db) return nullptr;
    // IF NOT EXISTS lets every start run these statements and keep the leases and bindings of
    // earlier runs.
    for (const char* table : kTables) {
        if (!db->Run(table, {}, error)) return nullptr;
    }
    return std::unique_ptr<LeaseLocal>(new LeaseLocal(std::move(db)));
}

// Compares the layout's pools with those the file was last used with, and replaces the stored
// description only when nothing depends on it any more.
bool LeaseLocal::UsePools(const std::vector<IdentityPool>& pools, std::string& error) {
    std::vector<IdentityPool> held;
    // Counts lease rows, used up or not, plus bindings not yet sent: two leases and one unsent
    // binding make 3. Bindings already sent do not hold back a change of pools.
    long inUse = 0;
    if (!_db->Run(
            "SELECT name, kind, first_value, last_value, step FROM lease_pools", {},
            [&](const RowView& row) {
                // A number that cannot be read becomes 0, which then shows up as a difference from
                // the layout unless the layout has 0 there too.
                held.push_back({row.String(0), row.String(1), WholeNumber(row.String(2)).value_or(0),
                                WholeNumber(row.String(3)).value_or(0), WholeNumber(row.String(4)).value_or(0), ""});
            },
            error) ||
        !_db->Run(
            "SELECT (SELECT COUNT(*) FROM leases) + (SELECT COUNT(*) FROM bindings WHERE sent = 0)", {},
            [&](const RowView& row) { inUse = static_cast<long>(row.Number(0)); }, error)) {
        return false;
    }
    // Set before the comparison, so the other methods work from these pools even when this call
    // returns false.
    _pools = pools;
    if (SamePools(pools, held)) return true;
    // A file without pools has no earlier description to contradict, so its first use passes
    // whatever the count.
    if (!held.empty() && inUse > 0) {
        error =
            "the station's identity leases are of pools the layout describes otherwise; they can be handed back"
            " only under the layout they were leased with";
        return false;
    }
    if (!_db->Begin(error)) return false;
    // The delete and the inserts share one transaction, so a failure leaves the old description
    // whole. Once ok is false the remaining inserts are skipped and error keeps the first reason.
    bool ok = _db->Run("DELETE FROM lease_pools", {}, error);
    for (const IdentityPool& pool : pools) {
        ok = ok &&
             _db->Run("INSERT INTO lease_pools (name, kind, first_value, last_value, step) VALUES ($1, $2, $3, $4, $5)",
                      {pool.name, pool.kind, std::to_string(pool.first), std::to_string(pool.last),
                       std::to_string(pool.step)},
                      error);
    }
    if (ok && _db->Commit(error)) return true;
    _db->Rollback();
    return false;
}

// All or nothing: a UID with a value in only some of the pools gives nothing, just as a failed
// read does. Only the failed read comes with a reason in error.
std::optional<std::vector<IdentityValue>> LeaseLocal::Bound(const std::string& uid, std::string& error) {
    std::vector<IdentityValue> values;
    for (const IdentityPool& pool : _pools) {
        std::optional<uint64_t> value;
        if (!_db->Run(
                "SELECT value FROM bindings WHERE pool = $1 AND uid = $2", {pool.name, uid},
                [&](const RowView& row) { value = WholeNumber(row.String(0)); }, error)) {
            return std::nullopt;
        }
        if (!value) return std::nullopt;
        values.push_back({pool.name, *value});
    }
    return values;
}

// Reads the lowest lease id that still has values and changes nothing, so asking twice gives the
// same answer until Give moves the lease on. With next_value 116 and last_value 119 it offers 116;
// once next_value is 120 that lease is passed over. One pool without stock means no values for the
// others either.
std::optional<std::vector<IdentityValue>> LeaseLocal::PeekNext(std::string& error) {
    std::vector<IdentityValue> values;
    for (const IdentityPool& pool : _pools) {
        std::optional<uint64_t> next;
        if (!_db->Run(
                "SELECT next_value FROM leases WHERE pool = $1 AND next_value <= last_value ORDER BY id LIMIT 1",
                {pool.name}, [&](const RowView& row) { next = WholeNumber(row.String(0)); }, error)) {
            return std::nullopt;
        }
        if (!next) return std::nullopt;
        values.push_back({pool.name, *next});
    }
    return values;
}

// Binds the values to uid in all their pools or in none. The insert replaces a row that has the
// same pool and value, or the same pool and UID, so giving again renews the time and the sent mark
// instead of failing on the table's keys.
bool LeaseLocal::Give(const std::string& uid, const std::vector<IdentityValue>& values, const std::string& givenAt,
                      bool sent, std::string& error) {
    if (!_db->Begin(error)) return false;
    bool ok = true;
    for (const IdentityValue& value : values) {
        const auto pool =
            std::find_if(_pools.begin(), _pools.end(), [&](const auto& p) { return p.name == value.pool; });
        const std::string step = std::to_string(pool == _pools.end() ? 1 : pool->step);
        // The lease moves only if it stands exactly at this value: at 116 with step 4 it goes to
        // 120. Giving 116 once more, or a value from no lease, matches no row, which SQL does not
        // treat as an error, and only the binding is written.
        ok = ok &&
             _db->Run("UPDATE leases SET next_value = next_value + $3 WHERE pool = $1 AND next_value = $2",
                      {value.pool, std::to_string(value.value), step}, error) &&
             _db->Run("INSERT OR REPLACE INTO bindings (pool, value, uid, given_at, sent) VALUES ($1, $2, $3, $4, $5)",
                      {value.pool, std::to_string(value.value), uid, givenAt, sent ? "1" : "0"}, error);
    }
    if (ok && _db->Commit(error)) return true;
    _db->Rollback();
    return false;
}

// Marks the UID's rows in every pool at once. The time is part of the match, so a binding given
// again since then has a newer time and stays unsent.
bool LeaseLocal::MarkSent(const std::string& uid, const std::string& givenAt, std::string& error) {
    return _db->Run("UPDATE bindings SET sent = 1 WHERE uid = $1 AND given_at = $2", {uid, givenAt}, error);
}

bool LeaseLocal::Settle(const LocalBinding& binding, std::optional<uint64_t> kept, std::string& error) {
    // Only the binding as it was sent: one given again meanwhile is sent again.
    const std::vector<Param> which = {binding.pool, binding.uid, std::to_string(binding.value), binding.givenAt,
                                      kept ? Param(std::to_string(*kept)) : std::nullopt};
    if (!kept) {
        return _db->Run("DELETE FROM bindings WHERE pool = $1 AND uid = $2 AND value = $3 AND given_at = $4", which,
                        error);
    }
    // Rewrites the binding to the value that was kept and closes it: sent as 116 and kept as 40,
    // the row now holds 40. The value is part of the primary key, so OR REPLACE removes another
    // row of the pool that already holds 40, where a plain update would fail.
    return _db->Run(
        "UPDATE OR REPLACE bindings SET value = $5, sent = 1 WHERE pool = $1 AND uid = $2 AND value = $3"
        " AND given_at = $4",
        which, error);
}

// Oldest first, as far as the given times sort as text. After a failed read the list may be empty
// or short, so error has to be looked at before an empty list is taken to mean that nothing is
// waiting.
std::vector<LocalBinding> LeaseLocal::Unsent(std::string& error) {
    std::vector<LocalBinding> unsent;
    static_cast<void>(_db->Run(
        "SELECT pool, value, uid, given_at FROM bindings WHERE sent = 0 ORDER BY given_at", {},
        [&](const RowView& row) {
            unsent.push_back({row.String(0), WholeNumber(row.String(1)).value_or(0), row.String(2), row.String(3)});
        },
        error));
    return unsent;
}

// A device needs a block from every pool, so the scarcest pool decides: 30 values at step 1 serve
// 30 devices, 40 values at step 4 serve 10, and the answer is 10. Without pools it is 0.
uint64_t LeaseLocal::DevicesLeft(std::string& error) {
    uint64_t fewest = 0;
    // fewest starts at 0, so the first pool must set it outright; taking the minimum from the
    // start would always give 0.
    bool first = true;
    for (const IdentityPool& pool : _pools) {
        uint64_t values = 0;
        if (!_db->Run(
                "SELECT COALESCE(SUM(last_value - next_value + 1), 0) FROM leases WHERE pool = $1 AND"
                " next_value <= last_value",
                {pool.name}, [&](const RowView& row) { values = WholeNumber(row.String(0)).value_or(0); }, error)) {
            // The same number as for used up leases; only error tells the two apart.
            return 0;
        }
        // Whole blocks only, as the division drops a remainder. A step of 0 counts as 1 to avoid
        // dividing by zero.
        const uint64_t devices = values / std::max<uint64_t>(pool.step, 1);
        fewest = first ? devices : std::min(fewest, devices);
        first = false;
    }
    return fewest;
}

// Adds the whole batch or none of it. The ids come from the caller and are the primary key, so a
// lease already in the file makes the batch fail; they also set the order in which PeekNext uses
// the leases up. next is stored as given, so a partly used lease can be entered.
bool LeaseLocal::AddLeases(const std::vector<LocalLease>& leases, std::string& error) {
    if (!_db->Begin(error)) return false;
    bool ok = true;
    for (const LocalLease& lease : leases) {
        ok = ok &&
             _db->Run("INSERT INTO leases (id, pool, first_value, last_value, next_value) VALUES ($1, $2, $3, $4, $5)",
                      {std::to_string(lease.id), lease.pool, std::to_string(lease.first), std::to_string(lease.last),
                       std::to_string(lease.next)},
                      error);
    }
    if (ok && _db->Commit(error)) return true;
    _db->Rollback();
    return false;
}

// Removes the leases of every pool but leaves the bindings, so unsent ones are still listed and
// still hold back a change of pools in UsePools.
bool LeaseLocal::DropLeases(std::string& error) { return _db->Run("DELETE FROM leases", {}, error); }

}  // namespace Records
