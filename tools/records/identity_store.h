// SPDX-License-Identifier: Apache-2.0
// Per-device identities in the records database: pools of serial numbers
// and MAC address blocks, and the values each device UID took from them.
// A value is bound to its UID in the same transaction that takes it, so
// stations sharing one database never give one value to two UIDs, and a
// UID seen before gets its own values back.
#pragma once

#include <string>
#include <vector>

#include "identity_source.h"
#include "record_db.h"

namespace Records {

class IdentityStore : public IdentitySource {
public:
    // db's tables must be current (EnsureSchema); db is used by this store
    // alone while it lives.
    explicit IdentityStore(RecordDb& db) : _db(db) {}

    // Makes the pools known to the database: a pool it does not hold yet is
    // added; one it holds must have the same kind, range and step (another
    // description would give values twice), or this is refused naming it.
    [[nodiscard]] bool UsePools(const std::vector<IdentityPool>& pools, std::string& error) override;

    // The values of uid in every pool given to UsePools: those bound to it
    // already, and for each pool where it has none the next free block,
    // bound to it before the transaction ends.
    TakenIdentity Take(const std::string& uid, const std::string& station) override;

private:
    // True with taken filled in when uid holds a value of every pool.
    bool Bound(const std::string& uid, TakenIdentity& taken);

    RecordDb& _db;
    std::vector<IdentityPool> _pools;  // by name, the order locks are taken in
};

// Inside a transaction that binds values to uid: any other such transaction
// for uid waits until this one ends. The UID may have no row to lock yet, so
// on PostgreSQL this is a lock of the transaction keyed by the UID; SQLite's
// write transaction holds the whole file already.
[[nodiscard]] bool LockUid(RecordDb& db, const std::string& uid, std::string& error);

}  // namespace Records
