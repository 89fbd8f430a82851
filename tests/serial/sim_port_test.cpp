// SPDX-License-Identifier: Apache-2.0
// The serial layer against the device simulator: the monitor seeing its
// port come and go, a handshake over the connection an up report carries,
// and the AT exchange of a device in normal mode.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/sim_process.h"
#include "connection/serialport_monitor.h"
#include "os_wrapper/serial/serial.h"
#include "os_wrapper/at_serial/at_serial.h"
#include "test_support.h"

using Connections::ConnectionStatus;
using OSWrapper::ATSerial::ATSerialPort;
using SimHarness::SimProcess;

namespace {

// Runs the serial layer against a simulated device and checks both ends of the exchange. Each test
// builds a ConfigDir first, because its constructor points the port map at a fresh ports.d, and
// then starts the simulator on that directory and waits until it is ready. The first test receives
// the monitor's reports in a callback, passes them to the test thread under a mutex, and talks
// over the connection that the first report carries. The other two open the AT port of a device in
// normal mode, send commands, and wait for the device to come back under its download port.
std::vector<std::string> PortNames() {
    std::vector<OSWrapper::Serials::PortInfo> ports;
    EXPECT_TRUE(OSWrapper::Serials::EnumSerialPort(ports));
    std::vector<std::string> names;
    for (const auto& port : ports) names.push_back(port.name);
    return names;
}

// Reads the AT port until a line end has come, within a generous limit.
std::string ReadAnswer(ATSerialPort& port) {
    std::string answer;
    // The deadline is looked at between reads. When it passes, the text gathered so far is
    // returned without a line end, and the caller's own check fails.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (answer.find('\n') == std::string::npos && std::chrono::steady_clock::now() < limit) {
        char chunk[166] = {};
        const uint64_t got = port.ReadStr(chunk, sizeof chunk - 1);
        // Zero bytes means nothing has come yet, so the loop pauses instead of spinning until the
        // deadline.
        if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        answer.append(chunk, got);
    }
    return answer;
}

// Text that does not parse gives a null tree, which the cJSON calls below accept, so the result is
// then an empty list. The strings are copied out before the tree that owns them is deleted.
std::vector<std::string> AtCommandsSeen(const SimProcess& sim) {
    std::vector<std::string> commands;
    cJSON* summary = cJSON_Parse(sim.SummaryText().c_str());
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(summary, "atCommands");
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, list) {
        if (cJSON_IsString(item)) commands.push_back(item->valuestring);
    }
    cJSON_Delete(summary);
    return commands;
}

}  // namespace

TEST(SerialOnSimTest, MonitorSeesTheSimulatorComeAndGoAndItsConnectionTalks) {
    TestSupport::ConfigDir config;
    SimProcess sim(config.Path(), "COM45");
    ASSERT_TRUE(sim.WaitReady());

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<ConnectionStatus, std::shared_ptr<Connections::Connection>>> reports;
    std::string friendly;
    Connections::SerialPortMonitor monitor(115200);
    // Set before Start, so that the first report already finds it.
    monitor._callback = [&](const std::string& port, const std::string& friendly_name, ConnectionStatus status,
                            std::shared_ptr<Connections::Connection> connection) {
        if (port != "COM45") return;
        std::lock_guard<std::mutex> lock(mutex);
        friendly = friendly_name;
        reports.emplace_back(status, connection);
        changed.notify_all();
    };
    ASSERT_FALSE(monitor.Start());
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers a report that came before this wait began.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !reports.empty(); }));
    EXPECT_EQ(friendly, "Sim USB Download Port (COM45)");
    auto link = reports.front().second->_datalink;
    // Released during the handshake, since the callback needs the same mutex to record further
    // reports.
    lock.unlock();

    // The boot ROM answers the unframed handshake through the reported connection.
    ASSERT_TRUE(link->Open());
    const uint8_t hello[] = {0x7E, 0x7E, 0x7E};
    ASSERT_EQ(link->Write(hello, sizeof hello), sizeof hello);
    std::vector<uint8_t> reply;
    // A reply may come in pieces, so they are joined until 11 bytes are there.
    while (reply.size() < 11) {  // a reply frame without payload
        std::vector<uint8_t> some(64);
        const DataLinks::ReadResult got = link->Read(some.data(), some.size(), 10000);
        ASSERT_EQ(got.end, DataLinks::ReadEnd::Data);
        reply.insert(reply.end(), some.begin(), some.begin() + static_cast<std::ptrdiff_t>(got.count));
    }
    // The loop ends at 11 or more, so this is the check that catches surplus bytes.
    ASSERT_EQ(reply.size(), 11u);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + 6),
              (std::vector<uint8_t>{0x9F, 0x8E, 0x6D, 0x5C, 0x81, 0x00}));
    EXPECT_EQ(reply.back(), 0x7E);
    link->Close();

    EXPECT_EQ(sim.Stop(), 0);
    lock.lock();
    // The up report stays at the front of the list, so the latest one, at the back, is examined.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return !reports.empty() && reports.back().first == Connections::Down; }));
    EXPECT_EQ(reports.back().second, nullptr);
    lock.unlock();
    monitor.Stop();
}

TEST(SerialOnSimTest, StationCheckThenDownloadCommandSwitchesTheDevice) {
    TestSupport::ConfigDir config;
    SimProcess sim(config.Path(), "COM47", {"--at-com=COM46", "--station-reply=ST1,3"});
    ASSERT_TRUE(sim.WaitReady());
    ASSERT_EQ(sim.PortName(), "COM46");
    {
        // The port object ends with this block, so it is gone before the wait for the device's new
        // port.
        ATSerialPort at;
        ASSERT_TRUE(at.OpenSyn("COM46"));
        // 14 characters and the two of the line end make 16.
        EXPECT_EQ(at.WriteStr("AT^STATION=ST1\r\n"), 16u);
        EXPECT_NE(ReadAnswer(at).find("ST1,3"), std::string::npos);
        EXPECT_EQ(at.WriteStr("AT^AUTODL\r\n"), 11u);
    }
    ASSERT_TRUE(sim.WaitReady());
    EXPECT_EQ(sim.PortName(), "COM47");
    // The old COM46 must have left the port map, not merely been joined by COM47.
    EXPECT_EQ(PortNames(), std::vector<std::string>{"COM47"});
}

TEST(SerialOnSimTest, WithoutStationCheckOnlyTheDownloadCommandIsSent) {
    TestSupport::ConfigDir config;
    SimProcess sim(config.Path(), "COM49", {"--at-com=COM48"});
    ASSERT_TRUE(sim.WaitReady());
    {
        ATSerialPort at;
        ASSERT_TRUE(at.OpenSyn("COM48"));
        EXPECT_EQ(at.WriteStr("AT^AUTODL\r\n"), 11u);
    }
    ASSERT_TRUE(sim.WaitReady());
    EXPECT_EQ(sim.PortName(), "COM49");
    const std::vector<std::string> seen = AtCommandsSeen(sim);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("AT^AUTODL"), std::string::npos);
}
