// SPDX-License-Identifier: Apache-2.0
// SerialDataLink and SerialPortConnection over a pseudo-terminal whose far
// end the test plays: the transport's read with a deadline and a stop, the
// retrying open, the line rate and the last holder's close.
#include "datalink/serial_datalink.h"

#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/log_capture.h"
#include "connection/connection.h"
#include "test_support.h"

using DataLinks::SerialDataLink;
using TestSupport::LogCapture;

namespace {

class SerialDataLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        device.Attach(config, "COM7");
        ASSERT_TRUE(link.SetPortInfo("COM7", 115200));
    }

    // Reads what comes next, waiting as long as a failing test may.
    std::vector<uint8_t> ReceiveSome() {
        std::vector<uint8_t> bytes(4096);
        const DataLinks::ReadResult got = link.Read(bytes.data(), bytes.size(), kGenerous);
        EXPECT_EQ(got.end, DataLinks::ReadEnd::Data);
        bytes.resize(got.count);
        return bytes;
    }

    // Starts a read without a deadline on another thread.
    std::future<DataLinks::ReadResult> ReadInBackground() {
        return std::async(std::launch::async, [this] {
            uint8_t byte = 0;
            return link.Read(&byte, 1, DataLinks::kReadForever);
        });
    }

    static constexpr uint32_t kGenerous = 10000;  // ms; reached only by a failing test
    TestSupport::ConfigDir config;
    TestSupport::PtyDevice device;
    SerialDataLink link;
};

// The line rate of the terminal, asked through its device side.
speed_t LineRate(const TestSupport::PtyDevice& device) {
    termios2 state{};
    ::ioctl(device.Master(), TCGETS2, &state);
    return state.c_ospeed;
}

}  // namespace

TEST_F(SerialDataLinkTest, PayloadsPassUnchangedBothWays) {
    ASSERT_TRUE(link.Open());
    std::vector<uint8_t> flow_control(8192);  // XON and XOFF only: no byte may be taken as flow control
    for (size_t i = 0; i < flow_control.size(); ++i) flow_control[i] = i % 2 ? 0x13 : 0x11;
    for (const std::vector<uint8_t>& payload : {TestSupport::AllByteValues(), flow_control}) {
        EXPECT_EQ(link.Write(payload.data(), payload.size()), payload.size());
        EXPECT_EQ(device.Read(payload.size()), payload);

        device.Write(payload);
        std::vector<uint8_t> received;
        while (received.size() < payload.size()) {
            std::vector<uint8_t> some = ReceiveSome();
            ASSERT_FALSE(some.empty());
            received.insert(received.end(), some.begin(), some.end());
        }
        EXPECT_EQ(received, payload);
    }
}

TEST_F(SerialDataLinkTest, ReadEndsAtItsDeadlineWhenNothingComes) {
    ASSERT_TRUE(link.Open());
    uint8_t byte = 0;
    const auto start = std::chrono::steady_clock::now();
    const DataLinks::ReadResult got = link.Read(&byte, 1, 150);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got.end, DataLinks::ReadEnd::Deadline);
    EXPECT_EQ(got.count, 0u);
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::milliseconds(kGenerous));
    // A byte that is there ends a read at once, deadline or not.
    device.Write({0x7E});
    EXPECT_EQ(link.Read(&byte, 1, 0).end, DataLinks::ReadEnd::Data);
    EXPECT_EQ(byte, 0x7E);
}

TEST_F(SerialDataLinkTest, OpenRetriesThenGivesUpWhileThePortIsHeld) {
    SerialDataLink holder;
    ASSERT_TRUE(holder.SetPortInfo("COM7", 115200));
    ASSERT_TRUE(holder.Open());
    LogCapture log;
    EXPECT_FALSE(link.Open());
    for (int attempt = 1; attempt <= 20; ++attempt) {
        EXPECT_TRUE(log.Contains("[SerialDataLink::Open()] retry to open port:COM7: " + std::to_string(attempt) +
                                 " times, sleep 50 every time"));
    }
    EXPECT_EQ(log.Count("retry to open port"), 20u);
    EXPECT_TRUE(log.Contains(
        "[SerialDataLink::Open()] Open failed, _PortName: COM7 _Baudrate: 115200, retry times: 20, each time: 50ms"));
    EXPECT_TRUE(holder.Close());
    EXPECT_TRUE(link.Open());
}

TEST_F(SerialDataLinkTest, OptionOneChangesTheLineRateInPlace) {
    ASSERT_TRUE(link.Open());
    int baud = 0;
    EXPECT_TRUE(link.GetOption(DataLinks::OPTION_BAUDRATE, &baud));
    EXPECT_EQ(baud, 115200);
    EXPECT_EQ(LineRate(device), 115200u);
    for (int rate : {921600, 250000 /* no Bnnn constant */, 250000}) {
        baud = rate;
        EXPECT_TRUE(link.SetOption(DataLinks::OPTION_BAUDRATE, &baud));
        EXPECT_EQ(LineRate(device), static_cast<speed_t>(rate));
        int now = 0;
        EXPECT_TRUE(link.GetOption(DataLinks::OPTION_BAUDRATE, &now));
        EXPECT_EQ(now, rate);
    }
    int other = 5;
    EXPECT_TRUE(link.SetOption(2, &other));
    EXPECT_EQ(link.GetBaudrate(), 115200);  // kept for the next Open
}

TEST_F(SerialDataLinkTest, StopFromAnotherThreadEndsABlockedRead) {
    ASSERT_TRUE(link.Open());
    auto reader = ReadInBackground();
    // Whether the stop comes before or after the reader blocks, it ends the read.
    EXPECT_TRUE(link.StopRead());
    ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(kGenerous)), std::future_status::ready);
    EXPECT_EQ(reader.get().end, DataLinks::ReadEnd::Stopped);
    // The stop was taken: the next read waits until bytes arrive.
    auto next = std::async(std::launch::async, [this] { return ReceiveSome(); });
    device.Write({0x7E});
    ASSERT_EQ(next.wait_for(std::chrono::milliseconds(kGenerous)), std::future_status::ready);
    EXPECT_EQ(next.get(), std::vector<uint8_t>{0x7E});
    // Closing ends a blocked read before the port goes away under it.
    reader = ReadInBackground();
    EXPECT_TRUE(link.Close());
    ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(kGenerous)), std::future_status::ready);
    EXPECT_NE(reader.get().end, DataLinks::ReadEnd::Data);
    EXPECT_FALSE(link.IsOpen());
}

TEST_F(SerialDataLinkTest, HangUpEndsAReadWithAnError) {
    ASSERT_TRUE(link.Open());
    auto reader = ReadInBackground();
    device.Hangup();
    ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(kGenerous)), std::future_status::ready);
    const DataLinks::ReadResult got = reader.get();
    EXPECT_EQ(got.end, DataLinks::ReadEnd::Failed);
    EXPECT_NE(got.error, 0);
    // Later reads fail at once, which is what spends the receive thread's
    // failure budget.
    uint8_t byte = 0;
    EXPECT_EQ(link.Read(&byte, 1, DataLinks::kReadForever).end, DataLinks::ReadEnd::Failed);
}

TEST_F(SerialDataLinkTest, LinkWithoutPortOrNameAnswersWithoutTouchingAnything) {
    SerialDataLink unnamed;
    EXPECT_EQ(unnamed.TypeName(), "SerialDataLink");
    EXPECT_FALSE(unnamed.SetPortInfo("", 9600));
    LogCapture log;
    EXPECT_FALSE(unnamed.Open());
    EXPECT_TRUE(log.Contains("[SerialDataLink::Open()] Open failed, _PortName is empty"));
    EXPECT_FALSE(log.Contains("retry"));
    EXPECT_TRUE(unnamed.Close());
    EXPECT_FALSE(unnamed.IsOpen());
    int value = 7;
    EXPECT_FALSE(unnamed.GetOption(DataLinks::OPTION_BAUDRATE, &value));
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(unnamed.StopRead());
    EXPECT_EQ(unnamed.Read(nullptr, 0, DataLinks::kReadForever).end, DataLinks::ReadEnd::Failed);
}

TEST(SerialPortConnectionTest, LastHolderClosesTheLink) {
    TestSupport::ConfigDir config;
    TestSupport::PtyDevice device;
    device.Attach(config, "COM9");
    EXPECT_EQ(Connections::SerialPortConnection("", 115200)._datalink, nullptr);

    auto connection = std::make_shared<Connections::SerialPortConnection>("COM9", 921600);
    ASSERT_NE(connection->_datalink, nullptr);
    EXPECT_EQ(connection->_datalink->GetPortName(), "COM9");
    EXPECT_EQ(connection->_datalink->GetBaudrate(), 921600);
    ASSERT_TRUE(connection->_datalink->Open());
    {
        LogCapture log;
        connection.reset();
        EXPECT_TRUE(log.Contains("[~Connection()] _datalink->Close() Close"));
        EXPECT_TRUE(log.Contains("[SerialPort::_Close] Close"));
    }
    // The port is free again.
    Connections::SerialPortConnection again("COM9", 115200);
    EXPECT_TRUE(again._datalink->Open());
}
