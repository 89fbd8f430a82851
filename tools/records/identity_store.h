// SPDX-License-Identifier: Apache-2.0
// Per-device identities in the records database: pools of serial numbers
// and MAC address blocks, and the values each device UID took from them.
// A value is bound to its UID in the same transaction that takes it, so
// stations sharing one database never give one value to two UIDs, and a
// UID seen before gets its own values back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record_db.h"

namespace Records {

// One pool as the layout describes it; stations that share a database must
// describe it alike.
struct IdentityPool {
    std::string name;   // the layout's field name
    std::string kind;   // "text" or "mac"
    uint64_t first = 0; // both ends included
    uint64_t last = 0;
    uint64_t step = 1;  // values one device takes
    std::string shown;  // the pool in messages: its field's name quoted, and its range
};

// A pool's value for one UID: the first of its step values.
struct IdentityValue {
    std::string pool;
    uint64_t value = 0;
};

struct TakenIdentity {
    enum class End {
        kTaken,      // values holds a value of every pool
        kExhausted,  // a pool has no block left; error names it and its range
        kFailed,     // the database failed; error says why
    };
    End end = End::kFailed;
    std::vector<IdentityValue> values;  // in the order of the pools
    bool fresh = false;                 // some value was taken now (not found bound before)
    std::string error;
};

class IdentityStore {
public:
    // db's tables must be current (EnsureSchema); db is used by this store
    // alone while it lives.
    explicit IdentityStore(RecordDb& db) : _db(db) {}

    // Makes the pools known to the database: a pool it does not hold yet is
    // added; one it holds must have the same kind, range and step (another
    // description would give values twice), or this is refused naming it.
    [[nodiscard]] bool UsePools(const std::vector<IdentityPool>& pools, std::string& error);

    // The values of uid in every pool given to UsePools: those bound to it
    // already, and for each pool where it has none the next free block,
    // bound to it before the transaction ends.
    TakenIdentity Take(const std::string& uid, const std::string& station);

private:
    // True with taken filled in when uid holds a value of every pool.
    bool Bound(const std::string& uid, TakenIdentity& taken);

    RecordDb& _db;
    std::vector<IdentityPool> _pools;  // by name, the order locks are taken in
};

}  // namespace Records
