// SPDX-License-Identifier: Apache-2.0
// The port map and the monitor: ports appearing and going away through
// ports.d, the first-scan batch, device changes, Start twice and Stop, and
// the watch that wakes the poller when the port map changes.
#include "connection/serialport_monitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/file_contents.h"
#include "common/log_capture.h"
#include "datalink/serial_datalink.h"
#include "os_wrapper/serial/port_watch.h"
#include "os_wrapper/serial/serial.h"
#include "test_support.h"

using Connections::ConnectionStatus;
using OSWrapper::Serials::PortInfo;
using TestSupport::LogCapture;
using TestSupport::WriteFile;

namespace {

struct Report {
    std::string port;
    std::string friendlyName;
    ConnectionStatus status;
    std::shared_ptr<Connections::Connection> connection;
};

// Collects the reports a monitor delivers.
class Reports {
public:
    void Install(Connections::SerialPortMonitor& monitor) {
        monitor._callback = [this](const std::string& port, const std::string& friendly, ConnectionStatus status,
                                   std::shared_ptr<Connections::Connection> connection) {
            std::lock_guard<std::mutex> lock(_mutex);
            _reports.push_back({port, friendly, status, connection});
            _changed.notify_all();
        };
    }

    // Waits (generously; a failing test, not a measured time) until
    // count reports of port with status have arrived.
    bool WaitFor(const std::string& port, ConnectionStatus status, size_t count = 1) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(10), [&] { return Count(port, status) >= count; });
    }

    std::vector<Report> All() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reports;
    }

private:
    size_t Count(const std::string& port, ConnectionStatus status) const {
        return std::count_if(_reports.begin(), _reports.end(),
                             [&](const Report& r) { return r.port == port && r.status == status; });
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Report> _reports;
};

std::vector<std::string> Names(const std::vector<PortInfo>& ports) {
    std::vector<std::string> names;
    for (const PortInfo& port : ports) names.push_back(port.name);
    return names;
}

}  // namespace

TEST(PortMapTest, ListsPresentEntriesAndSkipsBrokenFilesWithOneWarningEach) {
    TestSupport::ConfigDir config;
    TestSupport::PtyDevice first;
    TestSupport::PtyDevice second;
    first.Attach(config, "COM3", "Sim USB Download Port (COM3)", "USB\\VID_1234&PID_5678&MI_02");
    second.Attach(config, "COM12");
    const std::string live = second.SlavePath();
    const std::string broken[] = {
        "not json",
        "[\"COM4\"]",
        "{\"path\": \"" + live + "\"}",                               // no name
        "{\"name\": \"COM5\"}",                                       // no path
        "{\"name\": \"LPT1\", \"path\": \"" + live + "\"}",           // a parallel port
        "{\"name\": \"COM6/../../x\", \"path\": \"" + live + "\"}",   // not a COM name
        "{\"name\": \"COM1234567890\", \"path\": \"" + live + "\"}",  // too large a number
        "{\"name\": \"COM8\", \"path\": \"" + live + "\", \"hardwareId\": 5}",
    };
    for (size_t i = 0; i < std::size(broken); ++i) {
        WriteFile(config.PortsDir() / ("broken" + std::to_string(i) + ".json"), broken[i]);
    }
    WriteFile(config.PortsDir() / "COM9.json", "{\"name\": \"COM9\", \"path\": \"/dev/pts/does-not-exist\"}");
    WriteFile(config.PortsDir() / "notes.txt", "ignored");

    LogCapture log;
    std::vector<PortInfo> ports;
    for (int scan = 0; scan < 3; ++scan) ASSERT_TRUE(OSWrapper::Serials::EnumSerialPort(ports));
    EXPECT_EQ(Names(ports), (std::vector<std::string>{"COM12", "COM3"}));
    EXPECT_EQ(ports[1].friendlyName, "Sim USB Download Port (COM3)");
    EXPECT_EQ(ports[1].hardwareId, "USB\\VID_1234&PID_5678&MI_02");
    EXPECT_EQ(log.Count("[EnumSerialPort] skipping"), std::size(broken));

    std::string path;
    EXPECT_TRUE(OSWrapper::Serials::FindPortPath("COM3", path));
    EXPECT_EQ(path, first.SlavePath());
    EXPECT_FALSE(OSWrapper::Serials::FindPortPath("COM9", path));

    // A mended file is read again.
    WriteFile(config.PortsDir() / "broken0.json", "{\"name\": \"COM4\", \"path\": \"" + live + "\", \"x\": 1}");
    ASSERT_TRUE(OSWrapper::Serials::EnumSerialPort(ports));
    EXPECT_EQ(Names(ports), (std::vector<std::string>{"COM12", "COM3", "COM4"}));
}

TEST(SerialPortMonitorTest, PortComesUpAndGoesDownThroughThePortMap) {
    TestSupport::ConfigDir config;
    TestSupport::PtyDevice device;
    TestSupport::PtyDevice marker;
    marker.Attach(config, "COM8");
    Connections::SerialPortMonitor monitor(921600);
    Reports reports;
    reports.Install(monitor);
    ASSERT_FALSE(monitor.Start());
    // Past the first-scan repeat, the monitor reports changes only.
    ASSERT_TRUE(reports.WaitFor("COM8", Connections::Up, 2));

    device.Attach(config, "COM7", "Sim Port (COM7)");
    ASSERT_TRUE(reports.WaitFor("COM7", Connections::Up));
    const Report up = reports.All().back();
    EXPECT_EQ(up.friendlyName, "Sim Port (COM7)");
    ASSERT_NE(up.connection, nullptr);
    ASSERT_NE(up.connection->_datalink, nullptr);
    EXPECT_EQ(up.connection->_datalink->GetPortName(), "COM7");
    EXPECT_EQ(up.connection->_datalink->GetBaudrate(), 921600);

    device.Detach();
    ASSERT_TRUE(reports.WaitFor("COM7", Connections::Down));
    EXPECT_EQ(reports.All().back().connection, nullptr);

    // The device node going away takes the port down as well.
    device.Attach(config, "COM7");
    ASSERT_TRUE(reports.WaitFor("COM7", Connections::Up, 2));
    device.Hangup();
    ASSERT_TRUE(reports.WaitFor("COM7", Connections::Down, 2));
    monitor.Stop();
}

TEST(SerialPortMonitorTest, FirstBatchListsPresentPortsTwiceThenOnlyChanges) {
    TestSupport::ConfigDir config;
    TestSupport::PtyDevice device;
    TestSupport::PtyDevice marker;
    device.Attach(config, "COM7", "Sim Port (COM7)", "USB\\VID_0000&PID_0001");
    Connections::SerialPortMonitor monitor(115200);
    Reports reports;
    reports.Install(monitor);
    ASSERT_FALSE(monitor.Start());
    EXPECT_EQ(monitor.Start().Message(), "Already started");
    ASSERT_TRUE(reports.WaitFor("COM7", Connections::Up, 2));
    // Each report carries a connection of its own.
    EXPECT_NE(reports.All()[0].connection, reports.All()[1].connection);

    // Same name, another device: down, then up, in one batch.
    device.Attach(config, "COM7", "Sim Port (COM7)", "USB\\VID_0000&PID_0002");
    ASSERT_TRUE(reports.WaitFor("COM7", Connections::Up, 3));
    // A later scan finding a new port proves no further repeat was reported.
    marker.Attach(config, "COM8");
    ASSERT_TRUE(reports.WaitFor("COM8", Connections::Up));
    monitor.Stop();

    std::vector<std::pair<std::string, ConnectionStatus>> seen;
    for (const Report& r : reports.All()) seen.emplace_back(r.port, r.status);
    const std::vector<std::pair<std::string, ConnectionStatus>> expected = {{"COM7", Connections::Up},
                                                                            {"COM7", Connections::Up},
                                                                            {"COM7", Connections::Down},
                                                                            {"COM7", Connections::Up},
                                                                            {"COM8", Connections::Up}};
    EXPECT_EQ(seen, expected);
}

TEST(SerialPortMonitorTest, PortLeavingRightAfterTheFirstBatchIsStillReportedDown) {
    TestSupport::ConfigDir config;
    TestSupport::PtyDevice device;
    device.Attach(config, "COM7");
    Connections::SerialPortMonitor monitor(115200);
    Reports reports;
    reports.Install(monitor);
    auto collect = monitor._callback;
    // The port leaves while the first batch is being delivered, before the
    // scan that repeats it.
    monitor._callback = [&](const std::string& port, const std::string& friendly, ConnectionStatus status,
                            std::shared_ptr<Connections::Connection> connection) {
        if (status == Connections::Up) device.Detach();
        collect(port, friendly, status, connection);
    };
    ASSERT_FALSE(monitor.Start());
    EXPECT_TRUE(reports.WaitFor("COM7", Connections::Down));
    monitor.Stop();
}

TEST(SerialPortMonitorTest, StopDropsReportsNotYetDelivered) {
    TestSupport::ConfigDir config;
    std::vector<std::unique_ptr<TestSupport::PtyDevice>> devices;
    for (int i = 0; i < 3; ++i) {
        devices.push_back(std::make_unique<TestSupport::PtyDevice>());
        devices.back()->Attach(config, "COM" + std::to_string(20 + i));
    }
    Connections::SerialPortMonitor monitor(115200);
    std::promise<void> first_delivered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> delivered{0};
    monitor._callback = [&](const std::string&, const std::string&, ConnectionStatus,
                            std::shared_ptr<Connections::Connection>) {
        // The first report holds the worker while the rest wait in its queue.
        if (delivered++ == 0) {
            first_delivered.set_value();
            released.wait();
        }
    };
    ASSERT_FALSE(monitor.Start());
    first_delivered.get_future().wait();
    auto stopping = std::async(std::launch::async, [&] { monitor.Stop(); });
    // Give Stop time to reach the worker; the outcome does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release.set_value();
    stopping.wait();
    EXPECT_EQ(delivered, 1);
    // A stopped monitor can start again and reports afresh.
    Reports reports;
    reports.Install(monitor);
    ASSERT_FALSE(monitor.Start());
    EXPECT_TRUE(reports.WaitFor("COM22", Connections::Up));
    monitor.Stop();
}

TEST(PortWatchTest, WaitEndsWhenThePortMapChangesOrOnWake) {
    TestSupport::ConfigDir config;
    TestSupport::PtyDevice device;
    OSWrapper::Serials::PortWatch watch;
    watch.Wait(0);  // follows the port map directory from here on
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"entry written", [&] { device.Attach(config, "COM7"); }},
        {"entry removed", [&] { device.Detach(); }},
        {"wake", [&] { watch.Wake(); }},
    };
    for (const auto& [what, change] : changes) {
        // Events of the previous change that came after its wait ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        watch.Wait(0);
        auto waiter = std::async(std::launch::async, [&] { watch.Wait(60000); });
        change();
        const bool ended = waiter.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!ended) watch.Wake();
        EXPECT_TRUE(ended) << what;
    }
}

namespace {

// Whether a reported connection leads to this device: a byte written
// through it arrives at the device's end.
bool LeadsTo(const std::shared_ptr<Connections::Connection>& connection, TestSupport::PtyDevice& device) {
    if (!connection || !connection->_datalink || !connection->_datalink->Open()) return false;
    const uint8_t probe = 0x5A;
    const bool written = connection->_datalink->Write(&probe, 1) == 1;
    const bool arrived = written && device.Read(1) == std::vector<uint8_t>{probe};
    static_cast<void>(connection->_datalink->Close());
    return arrived;
}

// The reports of one port as a text such as "UD": U up, D down.
std::string Trace(Reports& reports, const std::string& port) {
    std::string trace;
    for (const Report& r : reports.All()) {
        if (r.port == port) trace += r.status == Connections::Up ? 'U' : 'D';
    }
    return trace;
}

std::shared_ptr<Connections::Connection> LastUp(Reports& reports, const std::string& port) {
    std::shared_ptr<Connections::Connection> last;
    for (const Report& r : reports.All()) {
        if (r.port == port && r.status == Connections::Up) last = r.connection;
    }
    return last;
}

// A monitor whose callback runs on the polling thread, so that a test can
// change the ports between two scans: a hook set for the next report runs
// before the poller scans again.
class HeldMonitor {
public:
    explicit HeldMonitor(TestSupport::ConfigDir& config) : _config(config), _monitor(115200) {
        _reports.Install(_monitor);
        auto collect = _monitor._callback;
        _monitor._callbackQueuesOnly = true;
        _monitor._callback = [this, collect](const std::string& port, const std::string& friendly,
                                             ConnectionStatus status, std::shared_ptr<Connections::Connection> c) {
            collect(port, friendly, status, c);
            std::function<void()> hook;
            {
                std::lock_guard<std::mutex> lock(_hookMutex);
                hook.swap(_hook);
            }
            if (hook) hook();
        };
        // A marker port, so that the first batch and its repeat are known to be over.
        _marker.Attach(config, "COM9");
        if (_monitor.Start() || !_reports.WaitFor("COM9", Connections::Up, 2)) throw std::runtime_error("no start");
    }
    ~HeldMonitor() { _monitor.Stop(); }

    // Runs change on the polling thread between two scans.
    void BetweenScans(std::function<void()> change) {
        std::promise<void> done;
        {
            std::lock_guard<std::mutex> lock(_hookMutex);
            _hook = [&] {
                change();
                done.set_value();
            };
        }
        // The marker going down and up again makes the reports that run the hook.
        _marker.Detach();
        _marker.Attach(_config, "COM9");
        done.get_future().wait();
    }

    Reports& reports() { return _reports; }

private:
    TestSupport::ConfigDir& _config;
    Connections::SerialPortMonitor _monitor;
    Reports _reports;
    TestSupport::PtyDevice _marker;
    std::mutex _hookMutex;
    std::function<void()> _hook;
};

}  // namespace

// A device taken out and another plugged in on the same socket, with gaps
// from none to longer than a scan, while the poller runs and while it is
// held between two scans (the new device may even get the pseudo-terminal
// number of the old one): always one down and one up, and the up's
// connection leads to the new device.
TEST(SerialPortMonitorTest, ReplugOnOneSocketIsAlwaysADownAndAnUp) {
    TestSupport::ConfigDir config;
    HeldMonitor monitor(config);
    auto device = std::make_unique<TestSupport::PtyDevice>();
    device->Attach(config, "COM7", "Sim Port (COM7)");
    ASSERT_TRUE(monitor.reports().WaitFor("COM7", Connections::Up));
    std::string expected = "U";
    for (bool between_scans : {false, true}) {
        for (int gap_ms : {0, 1, 5, 20, 100}) {
            auto replug = [&] {
                device.reset();  // its entry and its pseudo-terminal go
                std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
                device = std::make_unique<TestSupport::PtyDevice>();
                device->Attach(config, "COM7", "Sim Port (COM7)");
            };
            if (between_scans) {
                monitor.BetweenScans(replug);
            } else {
                replug();
            }
            expected += "DU";
            const size_t ups = expected.size() / 2 + 1;
            ASSERT_TRUE(monitor.reports().WaitFor("COM7", Connections::Up, ups))
                << "gap " << gap_ms << " ms, between scans " << between_scans << ": " << Trace(monitor.reports(), "COM7");
            EXPECT_EQ(Trace(monitor.reports(), "COM7"), expected) << "gap " << gap_ms << " ms";
            EXPECT_TRUE(LeadsTo(LastUp(monitor.reports(), "COM7"), *device)) << "gap " << gap_ms << " ms";
        }
    }
    // Nothing more comes for a device that stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Trace(monitor.reports(), "COM7"), expected);
}

// Two devices trade their COM names between two scans, each keeping its
// hardware id: both ports go down and come up again, each leading to the
// device that now has its name.
TEST(SerialPortMonitorTest, DevicesSwappedBetweenScansAreNewDevices) {
    TestSupport::ConfigDir config;
    HeldMonitor monitor(config);
    TestSupport::PtyDevice first;
    TestSupport::PtyDevice second;
    first.Attach(config, "COM7");
    second.Attach(config, "COM8");
    ASSERT_TRUE(monitor.reports().WaitFor("COM7", Connections::Up));
    ASSERT_TRUE(monitor.reports().WaitFor("COM8", Connections::Up));
    monitor.BetweenScans([&] {
        first.Attach(config, "COM8");
        second.Attach(config, "COM7");
    });
    ASSERT_TRUE(monitor.reports().WaitFor("COM7", Connections::Up, 2)) << Trace(monitor.reports(), "COM7");
    ASSERT_TRUE(monitor.reports().WaitFor("COM8", Connections::Up, 2)) << Trace(monitor.reports(), "COM8");
    EXPECT_EQ(Trace(monitor.reports(), "COM7"), "UDU");
    EXPECT_EQ(Trace(monitor.reports(), "COM8"), "UDU");
    EXPECT_TRUE(LeadsTo(LastUp(monitor.reports(), "COM7"), second));
    EXPECT_TRUE(LeadsTo(LastUp(monitor.reports(), "COM8"), first));
}
