// SPDX-License-Identifier: Apache-2.0
// Line mode's identities: a station leases blocks of every pool from the
// line database while it is reachable and gives from them, so that it goes
// on provisioning while the server is away. While the server answers, a
// UID's binding is looked up and made on it at once (a device burned on
// another station gets its identity back there); while it is away the
// station gives from its lease and its own copy of what it gave, and hands
// those bindings over when the server is back, where a UID given two
// values keeps the newer and the older becomes void. Every value is in the
// station's lease file before the device is touched.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "identity_source.h"
#include "lease_local.h"
#include "lease_server.h"
#include "record_db.h"

namespace Records {

class IdentityLease : public IdentitySource {
public:
    // target: the line database; leaseFile: the station's own file;
    // devices: the lease's size. Nothing is opened before UsePools.
    IdentityLease(std::string target, std::string leaseFile, std::string station, uint64_t devices,
                  ConflictShown shown);
    ~IdentityLease() override;

    // Opens the lease file and, when the server answers, checks the pools
    // there, hands over what an earlier run gave while it was away, makes
    // the unused rest of that run's leases void and takes a new lease.
    // Without the server the station starts on the lease it holds.
    bool UsePools(const std::vector<IdentityPool>& pools, std::string& error) override;
    TakenIdentity Take(const std::string& uid, const std::string& station) override;
    std::vector<std::string> TakeNotices() override;

private:
    // The server's answer for uid, bound on it now if new; false when the
    // server failed (taken.error says why) and the lease must answer.
    bool TakeOnline(const std::string& uid, TakenIdentity& taken);
    TakenIdentity TakeFromLease(const std::string& uid);
    std::optional<std::vector<IdentityValue>> NextFromLease(std::string& error);
    // Takes a lease on server when the lease file serves fewer than half a
    // lease's devices; false when the server failed.
    bool Refill(RecordDb& server, std::string& error);
    // Hands every waiting binding over, adding their devices to handed;
    // false when the server failed.
    bool HandOverAll(RecordDb& server, size_t& handed, std::string& error);
    void Pump();
    void Notice(const std::string& line);  // _lock held
    void Away(const std::string& why);     // _lock held

    const std::string _target;
    const std::string _leaseFile;
    const std::string _station;
    const uint64_t _devices;
    const ConflictShown _shown;

    std::mutex _takeLock;  // one take at a time: the job threads' connection is one
    std::mutex _lock;      // guards what follows; never held across a wait for the server
    std::condition_variable _wake;
    std::unique_ptr<LeaseLocal> _local;
    std::vector<IdentityPool> _pools;
    std::unique_ptr<RecordDb> _takeServer;  // the job threads' connection
    GiveUp _takeGiveUp;                     // bounds each take (2 s in all)
    bool _up = false;                       // the server answers and has every binding
    bool _away = false;                     // the operator was told it is away
    bool _stopping = false;
    bool _nudged = false;    // the background thread has work now
    std::string _exhausted;  // which pool the server has no lease of left
    std::vector<std::string> _notices;

    std::unique_ptr<RecordDb> _pumpServer;  // the background thread's connection
    GiveUp _pumpGiveUp;                     // bounds the start and each round; brought forward by the stop
    std::thread _pump;
};

}  // namespace Records
