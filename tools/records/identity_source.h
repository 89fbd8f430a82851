// SPDX-License-Identifier: Apache-2.0
// Where a front end takes device identities from: the records' pools at
// once (IdentityStore), or in line mode a station's leases of them
// (IdentityLease), which go on giving while the server is away.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Records {

// One pool as the layout describes it; stations that share a database must
// describe it alike.
struct IdentityPool {
    std::string name;    // the layout's field name
    std::string kind;    // "text" or "mac"
    uint64_t first = 0;  // both ends included
    uint64_t last = 0;
    uint64_t step = 1;  // values one device takes
    std::string shown;  // the pool in messages: its field's name quoted, and its range
};

// A pool's value for one UID: the first of its step values.
struct IdentityValue {
    std::string pool;
    uint64_t value = 0;
    bool operator==(const IdentityValue& other) const { return pool == other.pool && value == other.value; }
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

// A UID that was given two values of one pool: the newer stays its
// binding (the device holds it), the older is void. Without kept, the
// device was given a value that was void already, and its UID holds none.
struct IdentityConflict {
    std::string uid;
    std::string pool;
    std::optional<uint64_t> kept;
    std::string keptBy;  // station, and when
    std::string keptAt;
    uint64_t voided = 0;
    std::string voidedBy;
    std::string voidedAt;
};

class IdentitySource {
public:
    virtual ~IdentitySource() = default;
    // Makes the layout's pools known; refused, naming the pool, when the
    // records hold one described otherwise.
    [[nodiscard]] virtual bool UsePools(const std::vector<IdentityPool>& pools, std::string& error) = 0;
    // The values of uid in every pool: those it holds, or new ones bound to
    // it before they are answered.
    virtual TakenIdentity Take(const std::string& uid, const std::string& station) = 0;
    // What the operator should be told since the last call (the server
    // gone or back, conflicts found when bindings were handed over).
    virtual std::vector<std::string> TakeNotices() { return {}; }
};

// A conflict as the operator reads it, on one line.
using ConflictShown = std::function<std::string(const IdentityConflict&)>;

// Line mode's source (IdentityLease): target the line database, leaseFile
// the station's own file, devices the lease's size. The Windows build has
// no PostgreSQL client and answers null with the reason.
std::unique_ptr<IdentitySource> MakeIdentityLease(const std::string& target, const std::string& leaseFile,
                                                  const std::string& station, uint64_t devices, ConflictShown shown,
                                                  std::string& error);

}  // namespace Records
