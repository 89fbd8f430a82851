// SPDX-License-Identifier: Apache-2.0
// Watches the serial ports: one thread for the whole process lists them
// every 100 ms and reports each port that went away or showed up to every
// started monitor, which hands the reports to its callback on its worker.
#pragma once

#include <atomic>
#include <vector>

#include "connection/connection_monitor.h"

namespace OSWrapper::Serials {
struct PortInfo;
}

namespace Connections {

class SerialPortMonitor : public ConnectionMonitor {
public:
    explicit SerialPortMonitor(int baudrate);
    ~SerialPortMonitor() override;

    // Fails with "Already started" when already started.
    [[nodiscard]] Errors::Failure Start() override;
    // Reports not yet delivered are dropped; none reaches the callback after.
    void Stop() override;

    // Queues one down report per entry of down, then one up report, each
    // with a fresh connection at this monitor's baud rate, per entry of up.
    void FireNotification(const std::vector<OSWrapper::Serials::PortInfo>& up,
                          const std::vector<OSWrapper::Serials::PortInfo>& down);

private:
    friend class PortPoller;
    void QueueReport(NotifyInfo info);

    std::atomic<bool> _started{false};
    int _baudrate;
    bool _firstScan = false;  // guarded by the poller's registry mutex
};

}  // namespace Connections
