// SPDX-License-Identifier: Apache-2.0
// Concurrency: SQLite's write transaction (BEGIN IMMEDIATE) holds the whole
// file; on PostgreSQL the UID is locked first (LockUid, which a station
// handing over bindings takes too), then each pool's row (FOR NO KEY UPDATE,
// in name order so two stations never wait on each other) before the UID's
// values are looked up, so the lookup sees what a station that held the
// locks before has bound. The table's keys refuse a second binding even so.
#include "identity_store.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "iso_time.h"
#include "whole_number.h"

namespace Records {
bool IdentityStore::UsePools(const std::vector<IdentityPool>& pools, std::string& error) {
    std::vector<IdentityPool> sorted = pools;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const IdentityPool& pool : sorted) {
        if (!_db.Run("INSERT INTO identity_pools (name, kind, first_value, last_value, step, next_value)"
                     " VALUES ($1, $2, $3, $4, $5, $3) ON CONFLICT (name) DO NOTHING",
                     {pool.name, pool.kind, std::to_string(pool.first), std::to_string(pool.last),
                      std::to_string(pool.step)},
                     error)) {
            return false;
        }
        bool same = false;
        if (!_db.Run(
                "SELECT kind, first_value, last_value, step FROM identity_pools WHERE name = $1", {pool.name},
                [&](const RowView& row) {
                    same = row.String(0) == pool.kind && WholeNumber(row.String(1)) == pool.first &&
                           WholeNumber(row.String(2)) == pool.last && WholeNumber(row.String(3)) == pool.step;
                },
                error)) {
            return false;
        }
        if (!same) {
            error = "the records hold the identity pool of " + pool.shown +
                    " with another kind, range or block size than the layout gives; a pool is never changed in place";
            return false;
        }
    }
    _pools = std::move(sorted);
    return true;
}

// A binding is never undone, so a UID bound in every pool needs no lock:
// one read outside a transaction answers it.
bool IdentityStore::Bound(const std::string& uid, TakenIdentity& taken) {
    std::vector<IdentityValue> found;
    if (!_db.Run(
            "SELECT pool, value FROM identity_values WHERE uid = $1", {uid},
            [&](const RowView& row) {
                const auto value = WholeNumber(row.String(1));
                if (value) found.push_back({row.String(0), *value});
            },
            taken.error)) {
        return false;
    }
    for (const IdentityPool& pool : _pools) {
        const auto value = std::find_if(found.begin(), found.end(), [&](const auto& v) { return v.pool == pool.name; });
        if (value == found.end()) return false;
        taken.values.push_back(*value);
    }
    taken.end = TakenIdentity::End::kTaken;
    return true;
}

TakenIdentity IdentityStore::Take(const std::string& uid, const std::string& station) {
    TakenIdentity taken;
    if (Bound(uid, taken)) return taken;
    taken = TakenIdentity{};
    // Only next_value changes: values of the pool may still be inserted
    // (their foreign key shares the row) by stations that hold leases.
    const std::string lock = _db.Dialect() == RecordDb::Kind::kPostgres ? " FOR NO KEY UPDATE" : "";
    if (!_db.Begin(taken.error)) return taken;
    if (!LockUid(_db, uid, taken.error)) {
        _db.Rollback();
        return taken;
    }
    const std::string now = IsoTime(std::chrono::system_clock::now());
    for (const IdentityPool& pool : _pools) {
        std::optional<uint64_t> next;
        std::optional<uint64_t> bound;
        const bool read = _db.Run(
                              "SELECT next_value FROM identity_pools WHERE name = $1" + lock, {pool.name},
                              [&](const RowView& row) { next = WholeNumber(row.String(0)); }, taken.error) &&
                          _db.Run(
                              "SELECT value FROM identity_values WHERE pool = $1 AND uid = $2", {pool.name, uid},
                              [&](const RowView& row) { bound = WholeNumber(row.String(0)); }, taken.error);
        if (read && !next) taken.error = "the identity pool of " + pool.shown + " is missing from the records";
        if (!read || !next) {
            _db.Rollback();
            return taken;
        }
        if (bound) {
            taken.values.push_back({pool.name, *bound});
            continue;
        }
        // The block [next, next + step) must lie in the pool; next never
        // passes last + 1, so the sums cannot wrap.
        if (*next > pool.last || pool.last - *next + 1 < pool.step) {
            _db.Rollback();
            taken.values.clear();
            taken.end = TakenIdentity::End::kExhausted;
            taken.error = "the identity pool of " + pool.shown + " has run out";
            return taken;
        }
        if (!_db.Run("INSERT INTO identity_values (pool, value, uid, station, taken_at) VALUES ($1, $2, $3, $4, $5)",
                     {pool.name, std::to_string(*next), uid, station, now}, taken.error) ||
            !_db.Run("UPDATE identity_pools SET next_value = $2 WHERE name = $1",
                     {pool.name, std::to_string(*next + pool.step)}, taken.error)) {
            _db.Rollback();
            return taken;
        }
        taken.values.push_back({pool.name, *next});
        taken.fresh = true;
    }
    if (!_db.Commit(taken.error)) {
        _db.Rollback();
        taken.values.clear();
        return taken;
    }
    taken.end = TakenIdentity::End::kTaken;
    return taken;
}

bool LockUid(RecordDb& db, const std::string& uid, std::string& error) {
    return db.Dialect() != RecordDb::Kind::kPostgres ||
           db.Run("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {uid}, error);
}

}  // namespace Records
