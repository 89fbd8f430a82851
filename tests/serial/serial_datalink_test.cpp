// SerialDataLink and SerialPortConnection over a pseudo-terminal whose far
// end the test plays.
#include "datalink/serial_datalink.h"

#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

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

    // Waits as the command layer's receive thread does, then reads what came.
    std::vector<uint8_t> ReceiveSome() {
        uint32_t waiting = 0;
        uint32_t mask = 0;
        if (!link.WaitEvent(&mask)) {
            EXPECT_EQ(link.GetLastErrorCode(), DataLinks::kErrorIoPending);
            uint32_t count = 0;
            EXPECT_TRUE(link.WaitEventResult(&count));
        }
        EXPECT_TRUE(link.BytesAvailable(0, &waiting));
        std::vector<uint8_t> bytes(waiting);
        bytes.resize(link.Read(bytes.data(), bytes.size()));
        return bytes;
    }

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

TEST_F(SerialDataLinkTest, EveryByteValuePassesUnchangedBothWays) {
    ASSERT_TRUE(link.Open());
    const std::vector<uint8_t> all = TestSupport::AllByteValues();
    EXPECT_EQ(link.Write(all.data(), all.size()), all.size());
    EXPECT_EQ(device.Read(all.size()), all);

    device.Write(all);
    std::vector<uint8_t> received;
    while (received.size() < all.size()) {
        std::vector<uint8_t> some = ReceiveSome();
        ASSERT_FALSE(some.empty());
        received.insert(received.end(), some.begin(), some.end());
    }
    EXPECT_EQ(received, all);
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

TEST_F(SerialDataLinkTest, SetAsyncEventWakesABlockedWait) {
    ASSERT_TRUE(link.Open());
    uint32_t mask = 0;
    ASSERT_FALSE(link.WaitEvent(&mask));
    ASSERT_EQ(link.GetLastErrorCode(), DataLinks::kErrorIoPending);
    auto waiter = std::async(std::launch::async, [this] {
        uint32_t count = 0;
        return link.WaitEventResult(&count);
    });
    // Whether the signal comes before or after the waiter blocks, it ends the wait.
    EXPECT_TRUE(link.SetAsyncEvent());
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    // The signal was consumed: the next wait blocks until bytes arrive.
    auto next = std::async(std::launch::async, [this] { return ReceiveSome(); });
    device.Write({0x7E});
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(next.get(), std::vector<uint8_t>{0x7E});
}

TEST_F(SerialDataLinkTest, HangUpEndsTheWaitWithAnError) {
    ASSERT_TRUE(link.Open());
    auto waiter = std::async(std::launch::async, [this] {
        uint32_t mask = 0;
        uint32_t count = 0;
        if (link.WaitEvent(&mask)) return true;
        return link.WaitEventResult(&count);
    });
    device.Hangup();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    // Later waits fail at once with an error other than pending, which is
    // what spends the receive thread's failure budget.
    uint32_t mask = 0;
    EXPECT_FALSE(link.WaitEvent(&mask));
    EXPECT_NE(link.GetLastErrorCode(), DataLinks::kErrorIoPending);
    EXPECT_NE(link.GetLastErrorCode(), 0);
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
    uint32_t count = 7;
    int value = 7;
    EXPECT_FALSE(unnamed.BytesAvailable(0, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(unnamed.GetOption(DataLinks::OPTION_BAUDRATE, &value));
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(unnamed.WaitEvent(&count));
    EXPECT_FALSE(unnamed.SetAsyncEvent());
    EXPECT_EQ(unnamed.Read(nullptr, 0), 0u);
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
