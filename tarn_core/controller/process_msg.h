// SPDX-License-Identifier: Apache-2.0
// Progress reports from every burn thread, queued and handed one at a time
// to the caller's callback on a single worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/concurrent_worker.h"
#include "support/failure.h"
#include "burn/progress_observer.h"

namespace Controller {

struct ProgressMsg_t {
    uint32_t port = 0;
    uint32_t type = 0;
    std::string text;
};

using ProgressMsgPtr = std::shared_ptr<ProgressMsg_t>;

class MsgProcess : public Burn::IProcObserver {
public:
    MsgProcess() = default;
    ~MsgProcess() override;

    // Replaces the worker by a fresh running one. A null callback is refused.
    [[nodiscard]] Errors::Failure Start(ProgressCallback callback);
    // Stops and releases the worker; records still queued are not delivered.
    void Stop();
    // Waits, at most a second, until the reports queued so far have reached
    // the callback: a job's last reports are not lost to a Stop that follows.
    void Flush();

    bool OnProgress(unsigned port, const Burn::ProgressReport& report) override;
    void PushProgressMsg(ProgressMsgPtr msg);

    // Last calibration-backup state of a port (20, 21 or 22), shared with the JSON API.
    std::optional<uint32_t> GetPortState(uint32_t port) const;
    void SetPortState(uint32_t port, uint32_t state);

private:
    void ProcessMsg(ProgressMsgPtr msg);

    std::shared_ptr<Tools::ConcurrentWorker<ProgressMsgPtr>> _worker;  // accessed atomically: producers read it
    std::function<void(unsigned, unsigned, const char*)> _callback;
    std::map<uint32_t, uint32_t> _portStates;
    mutable std::mutex _portStatesMutex;
};

}  // namespace Controller
