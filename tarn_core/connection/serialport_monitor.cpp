// SPDX-License-Identifier: Apache-2.0
// The process-wide port poller and the serial port monitors it serves.
#include "connection/serialport_monitor.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "os_wrapper/serial/port_watch.h"
#include "os_wrapper/serial/serial.h"

namespace Connections {

using OSWrapper::Serials::PortInfo;

// The one polling thread and the registry of the monitors it reports to.
class PortPoller {
public:
    static PortPoller& Instance() {
        static PortPoller* poller = new PortPoller;  // outlives every static monitor
        return *poller;
    }

    void Register(SerialPortMonitor* monitor) {
        {
            std::lock_guard<std::mutex> lock(_registryMutex);
            monitor->_firstScan = true;
            _monitors.push_back(monitor);
        }
        std::lock_guard<std::mutex> lock(_threadMutex);
        if (_thread.joinable()) return;
        _run = true;
        _thread = std::thread([this] { Run(); });
    }

    // The thread keeps running while other monitors remain registered.
    void Unregister(SerialPortMonitor* monitor) {
        std::lock_guard<std::mutex> lock(_threadMutex);
        {
            std::lock_guard<std::mutex> registry_lock(_registryMutex);
            _monitors.erase(std::remove(_monitors.begin(), _monitors.end(), monitor), _monitors.end());
            if (!_monitors.empty()) return;
        }
        _run = false;
        _watch.Wake();
        if (_thread.joinable()) _thread.join();
        _thread = std::thread();
    }

private:
    static bool SameName(const PortInfo& a, const PortInfo& b) { return a.name == b.name; }

    // Another device behind the same name: one taken out and another (or
    // the same one) plugged in between two scans counts as both.
    static bool OtherDevice(const PortInfo& before, const PortInfo& now) {
        return now.device != before.device || now.hardwareId != before.hardwareId;
    }

    // Ports of last_seen that are gone or changed device go down; ports of
    // current that the monitors were not told about, or that changed device,
    // come up. A changed friendly name alone is no change.
    static void Compare(const std::vector<PortInfo>& last_seen, const std::vector<PortInfo>& reported,
                        const std::vector<PortInfo>& current, std::vector<PortInfo>& up, std::vector<PortInfo>& down) {
        for (const PortInfo& old_port : last_seen) {
            auto now = std::find_if(current.begin(), current.end(),
                                    [&](const PortInfo& port) { return SameName(port, old_port); });
            if (now == current.end()) {
                down.push_back(old_port);
            } else if (OtherDevice(old_port, *now)) {
                down.push_back(old_port);
                up.push_back(*now);
            }
        }
        for (const PortInfo& port : current) {
            auto named = [&](const PortInfo& other) { return SameName(port, other); };
            if (std::none_of(reported.begin(), reported.end(), named) && std::none_of(up.begin(), up.end(), named)) {
                up.push_back(port);
            }
        }
    }

    void Run() {
        // What the last successful listing found, for down reports, and
        // what the monitors were last told is up. A first batch, or a
        // failed listing, empties the second, so the next scan lists every
        // port present as up once more; the first is kept, so that a port
        // which goes away meanwhile is still reported down.
        std::vector<PortInfo> last_seen;
        std::vector<PortInfo> reported;
        while (_run) {
            std::vector<PortInfo> current;
            if (OSWrapper::Serials::EnumSerialPort(current)) {
                std::vector<PortInfo> up;
                std::vector<PortInfo> down;
                Compare(last_seen, reported, current, up, down);
                bool first_batch_served = false;
                {
                    std::lock_guard<std::mutex> lock(_registryMutex);
                    for (SerialPortMonitor* monitor : _monitors) {
                        if (monitor->_firstScan) {
                            monitor->FireNotification(current, down);
                            monitor->_firstScan = false;
                            first_batch_served = true;
                        } else {
                            monitor->FireNotification(up, down);
                            up.clear();
                        }
                        down.clear();
                    }
                }
                reported = first_batch_served ? std::vector<PortInfo>() : current;
                last_seen = std::move(current);
            } else {
                reported.clear();
            }
            // The next scan comes after 100 ms, or at once when a port may
            // have come or gone meanwhile.
            _watch.Wait(100);
        }
    }

    std::mutex _registryMutex;  // the registry and each monitor's _firstScan
    std::vector<SerialPortMonitor*> _monitors;
    std::mutex _threadMutex;  // starting and joining the thread
    std::thread _thread;
    std::atomic<bool> _run{false};
    OSWrapper::Serials::PortWatch _watch;  // ends the wait between scans
};

SerialPortMonitor::SerialPortMonitor(int baudrate) : _baudrate(baudrate) {}

SerialPortMonitor::~SerialPortMonitor() { Stop(); }

Errors::Failure SerialPortMonitor::Start() {
    if (_started) return Errors::Failure("Already started");
    if (!_worker) _worker = std::make_shared<Worker>();
    if (!_callbackQueuesOnly) _worker->Start([this](std::shared_ptr<NotifyInfo> info) { OnNotify(info); });
    PortPoller::Instance().Register(this);
    _started = true;
    return {};
}

void SerialPortMonitor::Stop() {
    if (!_started.exchange(false)) return;
    PortPoller::Instance().Unregister(this);
    _worker->Stop();
    _worker.reset();
}

void SerialPortMonitor::QueueReport(NotifyInfo info) {
    if (_callbackQueuesOnly) {
        OnNotify(std::make_shared<NotifyInfo>(std::move(info)));
        return;
    }
    // The queue fails only when it cannot grow: the report is lost, so say so.
    const std::string port = info.portName;
    if (!_worker->TryPush(std::make_shared<NotifyInfo>(std::move(info)))) {
        SPDLOG_ERROR("[FireNotification] port: {} report dropped: out of memory", port);
    }
}

void SerialPortMonitor::FireNotification(const std::vector<PortInfo>& up, const std::vector<PortInfo>& down) {
    if (!_worker) return;
    for (const PortInfo& port : down) {
        QueueReport(NotifyInfo{port.name, port.friendlyName, Down, nullptr});
        SPDLOG_WARN("[FireNotification]  port: {} DOWN ", port.name);
    }
    for (const PortInfo& port : up) {
        auto connection = std::make_shared<SerialPortConnection>(port.name, _baudrate, port.path);
        QueueReport(NotifyInfo{port.name, port.friendlyName, Up, connection});
        SPDLOG_WARN("[FireNotification]  port: {} UP ", port.name);
    }
}

}  // namespace Connections
