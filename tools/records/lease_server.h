// SPDX-License-Identifier: Apache-2.0
// The line database's side of identity leases: blocks of a pool given to
// one station (taken from the pool's next free value under the pool's row
// lock, so two leases never overlap), the bindings a station hands over,
// and what becomes void. Every function is one transaction.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "identity_source.h"
#include "lease_local.h"
#include "record_db.h"

namespace Records {

struct HandedOver {
    bool ok = false;               // false: the server failed, error says why
    std::optional<uint64_t> kept;  // the value the server now binds to the UID
    std::optional<IdentityConflict> conflict;
    std::string error;
};

// What the server binds to uid, by pool (with who gave it and when).
struct ServerBinding {
    uint64_t value = 0;
    std::string station;
    std::string takenAt;
};
[[nodiscard]] bool BindingsOf(RecordDb& server, const std::string& uid, std::map<std::string, ServerBinding>& found,
                              std::string& error);

// Leases up to devices devices' values of every pool (fewer where a pool
// has fewer left) to station. Empty with error empty when a pool has none
// left (exhausted names it), with error set when the server failed.
std::vector<LocalLease> TakeLease(RecordDb& server, const std::vector<IdentityPool>& pools, uint64_t devices,
                                  const std::string& station, const std::string& now, std::string& exhausted,
                                  std::string& error);

// Binds values to uid unless another station bound uid meanwhile (false
// with error empty: look again), in one transaction.
[[nodiscard]] bool BindNew(RecordDb& server, const std::string& uid, const std::vector<IdentityValue>& values,
                           const std::string& station, const std::string& givenAt, std::string& error);

// Hands one binding the station made while the server was away to it.
HandedOver HandOver(RecordDb& server, const LocalBinding& binding, const IdentityPool& pool, const std::string& station,
                    const std::string& now);

// Closes every open lease of station: each value of them no UID holds is
// recorded void ("unused"). The number of devices' values made void.
std::optional<uint64_t> CloseLeases(RecordDb& server, const std::vector<IdentityPool>& pools,
                                    const std::string& station, const std::string& now, std::string& error);

}  // namespace Records
