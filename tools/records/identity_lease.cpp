// SPDX-License-Identifier: Apache-2.0
// Two connections to the server: the job threads' (each take bounded, so a
// server that stops answering costs a device at most that bound before the
// lease answers) and the background thread's, which reconnects, hands
// bindings over and keeps the lease filled (the start and each of its rounds
// bounded, so a server that accepts and then goes silent holds up neither).
#include "identity_lease.h"

#include <algorithm>
#include <set>

#include "iso_time.h"
#include "schema.h"
#include "server_target.h"

namespace Records {
namespace {

// The most a take waits for the server before it gives from the lease.
constexpr auto kTakeBound = std::chrono::seconds(2);
// While the server is away it is tried again this often.
constexpr auto kRetryGap = std::chrono::seconds(2);
// The most the start, or one round of the background thread, waits for the
// server; a round cut short keeps what it handed over, the next goes on.
constexpr auto kRoundBound = std::chrono::seconds(30);

std::string Now() { return IsoTime(std::chrono::system_clock::now()); }

std::unique_ptr<RecordDb> Connect(const std::string& target, const GiveUp* giveUp, std::string& error) {
    std::unique_ptr<RecordDb> server = OpenPostgres(target, error, giveUp);
    if (server && !EnsureSchema(*server, error)) server.reset();
    return server;
}

}  // namespace

IdentityLease::IdentityLease(std::string target, std::string leaseFile, std::string station, uint64_t devices,
                             ConflictShown shown)
    : _target(std::move(target)),
      _leaseFile(std::move(leaseFile)),
      _station(std::move(station)),
      _devices(std::max<uint64_t>(devices, 1)),
      _shown(std::move(shown)) {}

IdentityLease::~IdentityLease() {
    if (!_pump.joinable()) return;
    {
        // Under the lock, so that a round that starts now sees the stop
        // instead of setting its own bound over it.
        const std::lock_guard<std::mutex> hold(_lock);
        _stopping = true;
        _pumpGiveUp.At(GiveUp::Clock::now());
    }
    _wake.notify_all();
    _pump.join();
}

bool IdentityLease::UsePools(const std::vector<IdentityPool>& pools, std::string& error) {
    {
        const std::lock_guard<std::mutex> hold(_lock);
        _local = LeaseLocal::Open(_leaseFile, error);
        if (!_local) {
            error = "the identity lease file " + _leaseFile + " cannot be opened: " + error;
            return false;
        }
        if (!_local->UsePools(pools, error)) {
            error = _leaseFile + ": " + error;
            return false;
        }
        _pools = pools;
    }
    std::string why;
    _pumpGiveUp.At(GiveUp::Clock::now() + kRoundBound);
    std::unique_ptr<RecordDb> server = Connect(_target, &_pumpGiveUp, why);
    if (server) {
        IdentityStore store(*server);
        if (!store.UsePools(pools, error)) return false;
        size_t handed = 0;
        std::optional<uint64_t> voided;
        std::string dropped;
        const std::string now = Now();
        if (HandOverAll(*server, handed, why)) {
            // The earlier leases are given up here first: a close that the
            // server makes but whose answer is lost must not leave them in
            // use. What the server has not closed, the next start closes.
            {
                const std::lock_guard<std::mutex> hold(_lock);
                if (!_local->DropLeases(dropped)) {
                    error = _leaseFile + ": " + dropped;
                    return false;
                }
            }
            voided = CloseLeases(*server, pools, _station, now, why);
            if (voided && *voided > 0) {
                const std::lock_guard<std::mutex> hold(_lock);
                Notice("the identities of " + std::to_string(*voided) + " device(s) that station " + _station +
                       " leased and never gave are void now (never given to any device)");
            }
        }
        if (voided && Refill(*server, why)) {
            const std::lock_guard<std::mutex> hold(_lock);
            _pumpServer = std::move(server);
            _up = true;
        }
    }
    {
        const std::lock_guard<std::mutex> hold(_lock);
        if (!_up) Away(why);
    }
    _pump = std::thread(&IdentityLease::Pump, this);
    return true;
}

TakenIdentity IdentityLease::Take(const std::string& uid, const std::string& /*station*/) {
    const std::lock_guard<std::mutex> one(_takeLock);
    bool up = false;
    {
        const std::lock_guard<std::mutex> hold(_lock);
        up = _up;
    }
    TakenIdentity taken;
    if (up && TakeOnline(uid, taken)) return taken;
    return TakeFromLease(uid);
}

bool IdentityLease::TakeOnline(const std::string& uid, TakenIdentity& taken) {
    _takeGiveUp.At(GiveUp::Clock::now() + kTakeBound);
    auto failed = [&](const std::string& why) {
        _takeServer.reset();
        const std::lock_guard<std::mutex> hold(_lock);
        Away(why);
        return false;
    };
    std::string error;
    if (!_takeServer) _takeServer = Connect(_target, &_takeGiveUp, error);
    std::map<std::string, ServerBinding> found;
    if (!_takeServer || !BindingsOf(*_takeServer, uid, found, error)) return failed(error);

    const std::string now = Now();
    std::optional<std::vector<IdentityValue>> next;
    if (found.size() < _pools.size()) {
        next = NextFromLease(error);
        if (!next && error.empty()) {
            // The lease is used up: a new one now, on this device's time.
            if (!Refill(*_takeServer, error)) return failed(error);
            next = NextFromLease(error);
        }
        if (!next) {
            const std::lock_guard<std::mutex> hold(_lock);
            taken.end =
                error.empty() && !_exhausted.empty() ? TakenIdentity::End::kExhausted : TakenIdentity::End::kFailed;
            taken.error = !error.empty()       ? _leaseFile + ": " + error
                          : _exhausted.empty() ? "no identity lease could be taken from " + MaskedTarget(_target)
                                               : _exhausted;
            return true;
        }
    }
    std::vector<IdentityValue> values;
    std::vector<IdentityValue> fresh;
    for (size_t i = 0; i < _pools.size(); ++i) {
        const auto bound = found.find(_pools[i].name);
        if (bound != found.end()) {
            values.push_back({_pools[i].name, bound->second.value});
        } else {
            values.push_back((*next)[i]);
            fresh.push_back((*next)[i]);
        }
    }
    {
        const std::lock_guard<std::mutex> hold(_lock);
        // A device seen before costs no write unless the copy here is stale.
        const bool copied = fresh.empty() && _local->Bound(uid, error) == values;
        if (!copied && !_local->Give(uid, values, now, fresh.empty(), taken.error)) {
            taken.error = _leaseFile + ": " + taken.error;
            return true;
        }
    }
    taken.values = values;
    taken.fresh = !fresh.empty();
    taken.end = TakenIdentity::End::kTaken;
    if (fresh.empty()) return true;
    if (!BindNew(*_takeServer, uid, fresh, _station, now, error)) {
        if (!error.empty()) {
            // The binding waits in the lease file and is handed over later.
            failed(error);
            return true;
        }
        // Another station bound this UID meanwhile: its values hold.
        if (!BindingsOf(*_takeServer, uid, found, error)) {
            failed(error);
            return true;
        }
        for (IdentityValue& value : taken.values) {
            const auto bound = found.find(value.pool);
            if (bound != found.end()) value.value = bound->second.value;
        }
        taken.fresh = false;
        const std::lock_guard<std::mutex> hold(_lock);
        if (!_local->Give(uid, taken.values, now, true, error))
            taken = TakenIdentity{TakenIdentity::End::kFailed, {}, false, _leaseFile + ": " + error};
        return true;
    }
    const std::lock_guard<std::mutex> hold(_lock);
    static_cast<void>(_local->MarkSent(uid, now, error));  // unmarked, it is only handed over again
    if (_local->DevicesLeft(error) * 2 < _devices) {
        _nudged = true;
        _wake.notify_all();
    }
    return true;
}

std::optional<std::vector<IdentityValue>> IdentityLease::NextFromLease(std::string& error) {
    const std::lock_guard<std::mutex> hold(_lock);
    return _local->PeekNext(error);
}

TakenIdentity IdentityLease::TakeFromLease(const std::string& uid) {
    TakenIdentity taken;
    const std::lock_guard<std::mutex> hold(_lock);
    std::optional<std::vector<IdentityValue>> values = _local->Bound(uid, taken.error);
    taken.fresh = !values && taken.error.empty();
    if (taken.fresh) values = _local->PeekNext(taken.error);
    if (!values) {
        taken.error = taken.error.empty()
                          ? "no identity is left in station " + _station + "'s lease while the line database " +
                                MaskedTarget(_target) + " cannot be reached; new devices are refused until it is back"
                          : _leaseFile + ": " + taken.error;
        return taken;
    }
    // Given again while the server is away: handed over again too, so that a
    // conflict settled elsewhere meanwhile is seen.
    if (!_local->Give(uid, *values, Now(), false, taken.error)) {
        taken.error = _leaseFile + ": " + taken.error;
        return taken;
    }
    taken.values = std::move(*values);
    taken.end = TakenIdentity::End::kTaken;
    return taken;
}

bool IdentityLease::Refill(RecordDb& server, std::string& error) {
    {
        const std::lock_guard<std::mutex> hold(_lock);
        if (_local->DevicesLeft(error) * 2 >= _devices) return true;
        if (!error.empty()) return false;
    }
    std::string exhausted;
    const std::vector<LocalLease> leases = TakeLease(server, _pools, _devices, _station, Now(), exhausted, error);
    const std::lock_guard<std::mutex> hold(_lock);
    _exhausted = exhausted;
    if (leases.empty()) return error.empty();
    if (!_local->AddLeases(leases, error)) {
        // Leased on the server but not kept here: void at the next start.
        error = _leaseFile + ": " + error;
        return false;
    }
    return true;
}

bool IdentityLease::HandOverAll(RecordDb& server, size_t& handed, std::string& error) {
    std::set<std::string> devices;
    const size_t before = handed;
    for (;;) {
        handed = before + devices.size();
        std::vector<LocalBinding> unsent;
        {
            const std::lock_guard<std::mutex> hold(_lock);
            unsent = _local->Unsent(error);
            if (!error.empty()) return false;
        }
        if (unsent.empty()) return true;
        for (const LocalBinding& binding : unsent) {
            const auto pool =
                std::find_if(_pools.begin(), _pools.end(), [&](const auto& p) { return p.name == binding.pool; });
            if (pool == _pools.end()) continue;  // refused by UsePools: never here
            const HandedOver result = HandOver(server, binding, *pool, _station, Now());
            if (!result.ok) {
                error = result.error;
                return false;
            }
            const std::lock_guard<std::mutex> hold(_lock);
            if (!_local->Settle(binding, result.kept, error)) return false;
            if (result.conflict) Notice(_shown(*result.conflict));
            devices.insert(binding.uid);
        }
    }
}

void IdentityLease::Pump() {
    std::unique_lock<std::mutex> lock(_lock);
    size_t handed = 0;  // over the rounds since the server went away
    while (!_stopping) {
        std::string error;
        const bool low = _local->DevicesLeft(error) * 2 < _devices && _exhausted.empty();
        if (!_up || low) {
            const bool handOver = !_up;  // while up, the takes bind on the server themselves
            _pumpGiveUp.At(GiveUp::Clock::now() + kRoundBound);
            lock.unlock();
            if (!_pumpServer) _pumpServer = Connect(_target, &_pumpGiveUp, error);
            // A connection kept from before must answer before the server counts as back.
            const bool done = _pumpServer && _pumpServer->Run("SELECT 1", {}, error) &&
                              (!handOver || HandOverAll(*_pumpServer, handed, error)) && Refill(*_pumpServer, error);
            if (!done) _pumpServer.reset();
            lock.lock();
            std::string ignored;
            if (done && !_up && _local->Unsent(ignored).empty()) {
                _up = true;
                if (_away) {
                    Notice("line database " + MaskedTarget(_target) + " is back: " + std::to_string(handed) +
                           " identity binding(s) of station " + _station + " handed over");
                }
                _away = false;
                handed = 0;
            } else if (!done && !_stopping) {
                Away(error);
            }
            if (done && !_up) continue;  // given meanwhile: hand over those too
        }
        _nudged = false;
        _wake.wait_for(lock, kRetryGap, [this] { return _stopping || _nudged; });
    }
}

std::vector<std::string> IdentityLease::TakeNotices() {
    const std::lock_guard<std::mutex> hold(_lock);
    return std::move(_notices);
}

void IdentityLease::Notice(const std::string& line) { _notices.push_back(line); }

void IdentityLease::Away(const std::string& why) {
    _up = false;
    _nudged = true;
    _wake.notify_all();
    if (_away) return;
    _away = true;
    std::string ignored;
    Notice("line database " + MaskedTarget(_target) + " cannot be reached for identities: " + why + "; station " +
           _station + " gives them from its lease (" + std::to_string(_local->DevicesLeft(ignored)) +
           " device(s) left) and hands them over when it is back");
}

std::unique_ptr<IdentitySource> MakeIdentityLease(const std::string& target, const std::string& leaseFile,
                                                  const std::string& station, uint64_t devices, ConflictShown shown,
                                                  std::string& /*error*/) {
    return std::make_unique<IdentityLease>(target, leaseFile, station, devices, std::move(shown));
}

}  // namespace Records
