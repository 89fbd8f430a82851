// SPDX-License-Identifier: Apache-2.0
// A station's own copy of its identity leases, in an SQLite file beside its
// records outbox: the pools they came from, the rest of each lease, and every
// value the station gave a UID, with whether the server has it yet. Each
// change is one committed transaction, written before the device is touched,
// so a station killed at any moment gives no value twice.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "identity_store.h"
#include "record_db.h"

namespace Records {

// A lease as the station holds it: values next_value..last_value are its
// rest (next_value past last_value when used up).
struct LocalLease {
    long long id = 0;  // the server's lease id
    std::string pool;
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t next = 0;
};

// A value the station gave a UID.
struct LocalBinding {
    std::string pool;
    uint64_t value = 0;
    std::string uid;
    std::string givenAt;  // ISO time
};

class LeaseLocal {
public:
    // Opens (creates) the file; null with the reason.
    static std::unique_ptr<LeaseLocal> Open(const std::string& path, std::string& error);

    // The pools the leases came from must be the layout's: a file that holds
    // other pools with leases or unsent values in them is refused; otherwise
    // the file takes the pools given.
    [[nodiscard]] bool UsePools(const std::vector<IdentityPool>& pools, std::string& error);

    // uid's values in the order of the pools; nothing unless it has one of each.
    std::optional<std::vector<IdentityValue>> Bound(const std::string& uid, std::string& error);
    // The next value of each pool's lease, not taken yet; nothing when a
    // pool's leases are used up (error empty) or the file fails (error set).
    std::optional<std::vector<IdentityValue>> PeekNext(std::string& error);
    // Binds values to uid in one transaction, in place of any it held; a
    // value that is its lease's next (from PeekNext) is taken from the lease.
    // sent says whether the server has them already.
    [[nodiscard]] bool Give(const std::string& uid, const std::vector<IdentityValue>& values,
                            const std::string& givenAt, bool sent, std::string& error);
    // Marks what Give bound to uid at givenAt as on the server.
    [[nodiscard]] bool MarkSent(const std::string& uid, const std::string& givenAt, std::string& error);
    // Marks the binding as on the server, holding kept (its own value, or
    // the one the server kept for its UID in a conflict); without kept the
    // UID holds nothing any more.
    [[nodiscard]] bool Settle(const LocalBinding& binding, std::optional<uint64_t> kept, std::string& error);
    // The values the server has not had yet, oldest first.
    std::vector<LocalBinding> Unsent(std::string& error);
    // Devices each pool's leases still serve (the smallest); 0 without leases.
    uint64_t DevicesLeft(std::string& error);
    [[nodiscard]] bool AddLeases(const std::vector<LocalLease>& leases, std::string& error);
    // Forgets every lease (the server has closed them).
    [[nodiscard]] bool DropLeases(std::string& error);

private:
    explicit LeaseLocal(std::unique_ptr<RecordDb> db) : _db(std::move(db)) {}

    std::unique_ptr<RecordDb> _db;
    std::vector<IdentityPool> _pools;
};

}  // namespace Records
