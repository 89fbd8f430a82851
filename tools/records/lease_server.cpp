// SPDX-License-Identifier: Apache-2.0
// Lock order, as the direct takes of IdentityStore: the UID (LockUid), the
// pools' rows in name order, then the values; a value's row takes a share of
// its pool's row (the foreign key), so values are inserted in name order
// too, and a lease locks its pools' rows only against other updates of
// next_value. A binding's look-up and its change are one step under the
// UID's lock: two stations handing over one device at once would each find
// it unbound otherwise. A conflict is settled by time: the value given last
// is the one the device carries now.
#include "lease_server.h"

#include <algorithm>

#include "whole_number.h"

namespace Records {
namespace {

// Numbers go to the server as decimal text, since statement parameters are strings and the server
// infers their type from the column.
std::string Text(uint64_t value) { return std::to_string(value); }

// Runs body inside a transaction; rolled back when it fails.
template <typename Body>
bool InTransaction(RecordDb& server, std::string& error, Body body) {
    // A failed Begin leaves nothing to roll back. After it, a false from body skips Commit, and a
    // failed Commit rolls back too. Rollback does not touch error, so body may return false with
    // error empty to undo its work without reporting a server failure; TakeLease and BindNew rely
    // on that.
    if (!server.Begin(error)) return false;
    if (body() && server.Commit(error)) return true;
    server.Rollback();
    return false;
}

// The return value only says whether the query ran; found says whether the value is void. uid
// stays as the caller passed it when the row names none, as with "unused" rows, so pass it in
// empty.
bool IsVoid(RecordDb& server, const std::string& pool, uint64_t value, std::optional<std::string>& uid, bool& found,
            std::string& error) {
    found = false;
    // A void row can cover a whole run, so the test is for containment: a row 100..149 makes 120
    // void.
    return server.Run(
        "SELECT uid FROM identity_void WHERE pool = $1 AND first_value <= $2 AND last_value >= $2", {pool, Text(value)},
        [&](const RowView& row) {
            found = true;
            if (row.Text(0)) uid = row.String(0);
        },
        error);
}

// Records first..last, both ends included, as void in one row. The "conflict" callers give the UID
// that carried the value and the value it kept instead; for "unused" both are null.
bool AddVoid(RecordDb& server, const std::string& pool, uint64_t first, uint64_t last, const char* reason,
             const std::string& station, const std::string& now, const Param& uid, const Param& kept,
             std::string& error) {
    return server.Run(
        "INSERT INTO identity_void (pool, first_value, last_value, reason, station, voided_at, uid,"
        " kept_value) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        {pool, Text(first), Text(last), std::string(reason), station, now, uid, kept}, error);
}

}  // namespace

// True with an empty map means the UID holds nothing; false means the query failed. The map is
// keyed by pool name and loses what it held before.
bool BindingsOf(RecordDb& server, const std::string& uid, std::map<std::string, ServerBinding>& found,
                std::string& error) {
    found.clear();
    return server.Run(
        "SELECT pool, value, station, taken_at FROM identity_values WHERE uid = $1", {uid},
        [&](const RowView& row) {
            found[row.String(0)] = {WholeNumber(row.String(1)).value_or(0), row.String(2), row.String(3)};
        },
        error);
}

// Works in two passes under one transaction: the first locks and reads each pool and lowers
// devices to what the scarcest can serve, the second writes the leases. No lease may be written
// before the last pool is read, as all of them must serve the same number of devices. Asked for 50
// where one pool has 20 left, it leases 20 from each.
std::vector<LocalLease> TakeLease(RecordDb& server, const std::vector<IdentityPool>& pools, uint64_t devices,
                                  const std::string& station, const std::string& now, std::string& exhausted,
                                  std::string& error) {
    // The pools are locked in name order whatever order the caller uses, so two stations leasing
    // at once cannot wait on each other in a circle. The leases come back in this order too.
    std::vector<IdentityPool> sorted = pools;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::vector<LocalLease> leases;
    exhausted.clear();
    const bool taken = InTransaction(server, error, [&] {
        std::vector<uint64_t> next(sorted.size());
        for (size_t i = 0; i < sorted.size(); ++i) {
            std::optional<uint64_t> value;
            // The lock lasts until the transaction ends, so the next_value read here still holds
            // when the second pass moves it.
            if (!server.Run(
                    "SELECT next_value FROM identity_pools WHERE name = $1 FOR NO KEY UPDATE", {sorted[i].name},
                    [&](const RowView& row) { value = WholeNumber(row.String(0)); }, error)) {
                return false;
            }
            // The query succeeds without a row when the pool is not there, so that case needs an
            // error of its own.
            if (!value) {
                error = "the identity pool of " + sorted[i].shown + " is missing from the records";
                return false;
            }
            next[i] = *value;
            // next never passes last + 1, so the difference cannot wrap.
            const uint64_t left = *value > sorted[i].last ? 0 : (sorted[i].last - *value + 1) / sorted[i].step;
            // Only the first empty pool in name order is named; the loop still goes through the
            // others.
            if (left == 0 && exhausted.empty()) exhausted = "the identity pool of " + sorted[i].shown + " has run out";
            devices = std::min(devices, left);
        }
        // error stays empty here, which is how the caller tells a pool that has run out from a
        // server that failed.
        if (devices == 0) return false;
        for (size_t i = 0; i < sorted.size(); ++i) {
            // With next 100, 3 devices and step 4 the lease is 100..111 and the pool moves on to
            // 112. The lease's own next starts at its first value, as nothing is taken from it
            // yet.
            LocalLease lease{0, sorted[i].name, next[i], next[i] + devices * sorted[i].step - 1, next[i]};
            if (!server.Run(
                    "INSERT INTO identity_leases (pool, first_value, last_value, station, leased_at)"
                    " VALUES ($1, $2, $3, $4, $5) RETURNING id",
                    {lease.pool, Text(lease.first), Text(lease.last), station, now},
                    [&](const RowView& row) { lease.id = static_cast<long long>(row.Number(0)); }, error) ||
                !server.Run("UPDATE identity_pools SET next_value = $2 WHERE name = $1",
                            {lease.pool, Text(lease.last + 1)}, error)) {
                return false;
            }
            leases.push_back(lease);
        }
        return true;
    });
    // A later pool or the commit may fail after some leases were added to the list; the rollback
    // removed them from the server, so none may reach the caller.
    if (!taken) leases.clear();
    return leases;
}

// All values are bound or none. A row that clashes with an existing one is skipped instead of
// raising an error, so the count of returned rows shows whether every insert took effect.
bool BindNew(RecordDb& server, const std::string& uid, const std::vector<IdentityValue>& values,
             const std::string& station, const std::string& givenAt, std::string& error) {
    size_t inserted = 0;
    bool raced = false;
    std::vector<IdentityValue> sorted = values;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.pool < b.pool; });
    const bool bound = InTransaction(server, error, [&] {
        if (!LockUid(server, uid, error)) return false;
        for (const IdentityValue& value : sorted) {
            if (!server.Run(
                    "INSERT INTO identity_values (pool, value, uid, station, taken_at) VALUES ($1, $2, $3, $4, $5)"
                    " ON CONFLICT DO NOTHING RETURNING value",
                    {value.pool, Text(value.value), uid, station, givenAt}, [&](const RowView&) { ++inserted; },
                    error)) {
                return false;
            }
        }
        // With two pools and only one row inserted, this returns false and the rollback takes that
        // row out again, so the UID is never left with half a set.
        raced = inserted != values.size();
        return !raced;
    });
    // A clash must leave error empty, even if the caller's string held older text. After a failed
    // statement or commit raced is false and the reason stays.
    if (raced) error.clear();
    return bound;
}

// Under the UID's lock, compares the station's value with the one the server holds and ends in one
// of three ways: the station's value is bound, the server's value stays, or the UID is left with
// none. Read ok first: kept and conflict may already be filled when a later statement or the
// commit fails and everything is rolled back.
HandedOver HandOver(RecordDb& server, const LocalBinding& binding, const IdentityPool& pool, const std::string& station,
                    const std::string& now) {
    HandedOver handed;
    // binding.value is the first of a block of step values: 100 with step 4 ends at 103.
    const uint64_t last = binding.value + pool.step - 1;
    handed.ok = InTransaction(server, handed.error, [&] {
        std::optional<ServerBinding> held;
        if (!LockUid(server, binding.uid, handed.error) ||
            !server.Run(
                "SELECT value, station, taken_at FROM identity_values WHERE pool = $1 AND uid = $2",
                {binding.pool, binding.uid},
                [&](const RowView& row) {
                    held = ServerBinding{WholeNumber(row.String(0)).value_or(0), row.String(1), row.String(2)};
                },
                handed.error)) {
            return false;
        }
        handed.kept = binding.value;
        // Makes a repeated hand-over harmless: a binding that already arrived gives the same
        // answer, with no conflict and no change.
        if (held && held->value == binding.value) return true;
        std::optional<std::string> voidUid;
        bool isVoid = false;
        if (!IsVoid(server, binding.pool, binding.value, voidUid, isVoid, handed.error)) return false;
        // A value made void for another UID (or unused) never comes back;
        // one voided for this very UID may: the device carries it again.
        const bool revivable = !isVoid || voidUid == binding.uid;
        // The times are compared as text, which follows time order only while both use the same
        // ISO form. A value given at 10:05 beats one taken at 10:00; on a tie the server's value
        // stays.
        const bool oursIsNewer = revivable && (!held || binding.givenAt > held->takenAt);
        if (held && oursIsNewer) {
            // IdentityConflict takes the side that is kept first (value, station, time) and the
            // side that is dropped second; the other branches fill it in the same order.
            handed.conflict = IdentityConflict{binding.uid,     binding.pool, binding.value, station,
                                               binding.givenAt, held->value,  held->station, held->takenAt};
            // The old row has to go before the insert further down, or the UID would still hold
            // its earlier value in this pool. The whole old block becomes void, with the new value
            // noted as the one kept.
            if (!server.Run("DELETE FROM identity_values WHERE pool = $1 AND uid = $2", {binding.pool, binding.uid},
                            handed.error) ||
                !AddVoid(server, binding.pool, held->value, held->value + pool.step - 1, "conflict", held->station, now,
                         binding.uid, Text(binding.value), handed.error)) {
                return false;
            }
        } else if (held) {
            handed.conflict = IdentityConflict{binding.uid,   binding.pool,  held->value, held->station,
                                               held->takenAt, binding.value, station,     binding.givenAt};
            handed.kept = held->value;
            // A value that is already void gets no second row. If 200 loses to 150, the first
            // hand-over records 200 as void, and a repeat finds that row and simply succeeds.
            return isVoid || AddVoid(server, binding.pool, binding.value, last, "conflict", station, now, binding.uid,
                                     Text(held->value), handed.error);
        }
        // A void row that names a UID comes from a conflict and starts exactly at the value, so
        // first_value finds it. It is removed in the same transaction as the insert, so the value
        // is not left both void and bound.
        if (isVoid && revivable &&
            !server.Run("DELETE FROM identity_void WHERE pool = $1 AND first_value = $2",
                        {binding.pool, Text(binding.value)}, handed.error)) {
            return false;
        }
        bool inserted = false;
        // taken_at gets the time the station gave the value, not the time of the hand-over,
        // because later conflicts are decided by it.
        if (revivable &&
            !server.Run(
                "INSERT INTO identity_values (pool, value, uid, station, taken_at) VALUES ($1, $2, $3, $4, $5)"
                " ON CONFLICT DO NOTHING RETURNING value",
                {binding.pool, Text(binding.value), binding.uid, station, binding.givenAt},
                [&](const RowView&) { inserted = true; }, handed.error)) {
            return false;
        }
        if (!inserted && revivable) {
            // Bound meanwhile by another hand-over of this same binding?
            std::string holder;
            if (!server.Run(
                    "SELECT uid FROM identity_values WHERE pool = $1 AND value = $2",
                    {binding.pool, Text(binding.value)}, [&](const RowView& row) { holder = row.String(0); },
                    handed.error)) {
                return false;
            }
            inserted = holder == binding.uid;
        }
        if (!inserted) {
            // The value is void for another UID, or held by one: the device
            // carries a value that is not its own, and its UID has none; it
            // takes a new one when it is burned again.
            handed.conflict = IdentityConflict{binding.uid, binding.pool,  std::nullopt, "",
                                               "",          binding.value, station,      binding.givenAt};
            // No value in kept, with ok still true, tells the caller that the UID holds nothing in
            // this pool; this is a settled result, not a failure.
            handed.kept.reset();
        }
        return true;
    });
    return handed;
}

// For each open lease, walks its blocks, records each run of unused ones as a single void row and
// then closes the lease. Nothing is returned when the server failed; 0 means there was no open
// lease or nothing unused in them.
std::optional<uint64_t> CloseLeases(RecordDb& server, const std::vector<IdentityPool>& pools,
                                    const std::string& station, const std::string& now, std::string& error) {
    std::map<std::string, uint64_t> unusedOf;  // by pool
    const bool closed = InTransaction(server, error, [&] {
        struct Open {
            std::string id, pool;
            uint64_t first, last;
        };
        std::vector<Open> open;
        // The rows stay locked until the transaction ends, so two closings of the same station
        // cannot work through one lease at the same time.
        if (!server.Run(
                "SELECT id, pool, first_value, last_value FROM identity_leases WHERE station = $1 AND"
                " closed_at IS NULL ORDER BY id FOR UPDATE",
                {station},
                [&](const RowView& row) {
                    open.push_back({row.String(0), row.String(1), WholeNumber(row.String(2)).value_or(0),
                                    WholeNumber(row.String(3)).value_or(0)});
                },
                error)) {
            return false;
        }
        for (const Open& lease : open) {
            const auto pool =
                std::find_if(pools.begin(), pools.end(), [&](const auto& p) { return p.name == lease.pool; });
            // A lease of a pool that is not in pools is walked value by value, so its count is of
            // single values.
            const uint64_t step = pool == pools.end() ? 1 : pool->step;
            // The block starts no UID holds and none made void yet, in order.
            std::vector<uint64_t> taken;
            const RowFn collect = [&](const RowView& row) { taken.push_back(WholeNumber(row.String(0)).value_or(0)); };
            if (!server.Run("SELECT value FROM identity_values WHERE pool = $1 AND value BETWEEN $2 AND $3",
                            {lease.pool, Text(lease.first), Text(lease.last)}, collect, error) ||
                !server.Run("SELECT first_value FROM identity_void WHERE pool = $1 AND first_value BETWEEN $2 AND $3",
                            {lease.pool, Text(lease.first), Text(lease.last)}, collect, error)) {
                return false;
            }
            // The list joins the results of two queries that come in no set order, and
            // binary_search needs it sorted.
            std::sort(taken.begin(), taken.end());
            // [gapStart, block) is a run of such blocks while gapStart < block.
            uint64_t gapStart = lease.first;
            // Several leases of one pool add to the same count.
            uint64_t& unused = unusedOf[lease.pool];
            // Voids gapStart..end - 1. An empty gap, as between two taken blocks side by side,
            // writes nothing and counts as success.
            auto endGap = [&](uint64_t end) {
                return gapStart == end || AddVoid(server, lease.pool, gapStart, end - 1, "unused", station, now,
                                                  std::nullopt, std::nullopt, error);
            };
            // For lease 100..119 with step 4 and 104 taken: block 104 ends the gap 100..103 and
            // moves gapStart to 108, blocks 108, 112 and 116 extend the next gap, and the call
            // after the loop voids 108..119. That is two rows and 4 unused blocks.
            for (uint64_t block = lease.first; block <= lease.last; block += step) {
                if (std::binary_search(taken.begin(), taken.end(), block)) {
                    if (!endGap(block)) return false;
                    gapStart = block + step;
                    continue;
                }
                ++unused;
            }
            // The last gap has no taken block after it to end it, so it is ended here. Closing the
            // lease in the same transaction means a closed lease has its unused values on record.
            if (!endGap(lease.last + 1) ||
                !server.Run("UPDATE identity_leases SET closed_at = $2 WHERE id = $1", {lease.id, now}, error)) {
                return false;
            }
        }
        return true;
    });
    if (!closed) return std::nullopt;
    uint64_t devices = 0;
    // A device takes one block from each pool, so the counts are not added up: 3 unused in one
    // pool and 5 in another give 5.
    for (const auto& [pool, unused] : unusedOf) devices = std::max(devices, unused);
    return devices;
}

}  // namespace Records
