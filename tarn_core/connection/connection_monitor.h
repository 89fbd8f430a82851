// SPDX-License-Identifier: Apache-2.0
// What a port watcher reports (a port came up with a fresh connection, or
// went down) and the base of the watchers, which deliver their reports to
// the owner's callback on a worker thread of their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "connection/connection.h"
#include "support/concurrent_worker.h"
#include "support/failure.h"

namespace Connections {

enum ConnectionStatus { Up = 1, Down = 2 };

struct NotifyInfo {
    std::string portName;
    std::string friendlyName;
    ConnectionStatus status;
    std::shared_ptr<Connection> connection;  // set for Up, empty for Down
};

class ConnectionMonitor {
public:
    using Callback = std::function<void(const std::string& port_name, const std::string& friendly_name,
                                        ConnectionStatus status, std::shared_ptr<Connection> connection)>;
    using Worker = Tools::ConcurrentWorker<std::shared_ptr<NotifyInfo>>;

    virtual ~ConnectionMonitor() = default;
    [[nodiscard]] virtual Errors::Failure Start() = 0;
    virtual void Stop() = 0;

    // Set by the owner before Start; called for one report at a time.
    Callback _callback;
    // Set by an owner whose callback only queues the report for a thread of
    // its own: the callback then runs on the polling thread, in the same
    // order, without the hand-off to the monitor's worker.
    bool _callbackQueuesOnly = false;

protected:
    void OnNotify(const std::shared_ptr<NotifyInfo>& info) {
        if (_callback) _callback(info->portName, info->friendlyName, info->status, info->connection);
    }

    std::shared_ptr<Worker> _worker = std::make_shared<Worker>();
};

}  // namespace Connections
