// SPDX-License-Identifier: Apache-2.0
// The download port's reads on the Windows build, against simulated devices
// that the Wine stage attaches to the prefix: a reply comes as one block, an
// idle line ends at the deadline, a stop ends a pending read at once, and a
// device pulled out ends the read as the line's failure.
// TARN_WINE_SIM_PORT names a device in its boot ROM that answers the
// handshake 300 ms late (tarn_sim --delay=0x7E:1:300), TARN_WINE_UNPLUG_PORT
// one that goes away after two bytes (scripts/test_windows.sh starts
// both); without them the cases are skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "os_wrapper/serial/serial.h"

using OSWrapper::Serials::kReadForever;
using OSWrapper::Serials::ReadEnd;
using OSWrapper::Serials::ReadResult;
using OSWrapper::Serials::SerialPort;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint8_t kHandshake[] = {0x7E, 0x7E, 0x7E};
// The boot ROM's answer to it: one frame with the reply code 0x81.
const std::vector<uint8_t> kHandshakeReply = {0x9F, 0x8E, 0x6D, 0x5C, 0x81, 0x00, 0x00, 0x00, 0x8C, 0xAB, 0x7E};

std::string PortFromEnvironment(const char* variable) {
    const char* name = std::getenv(variable);
    return name ? name : "";
}

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class SerialPortOnWineSim : public ::testing::Test {
protected:
    // Opens the port named by variable; skips the case when none is named.
    bool OpenFrom(const char* variable) {
        const std::string name = PortFromEnvironment(variable);
        if (name.empty()) return false;
        EXPECT_TRUE(port._Open(name, "", 115200)) << name;
        return port.IsOpen();
    }

    SerialPort port;
    uint8_t buffer[0x10000] = {};
};

TEST_F(SerialPortOnWineSim, ReplyDeadlineAndStop) {
    if (!OpenFrom("TARN_WINE_SIM_PORT")) GTEST_SKIP() << "TARN_WINE_SIM_PORT names no simulated device";

    // Nothing comes: the read ends at its deadline, not before, not much after.
    Clock::time_point start = Clock::now();
    ReadResult got = port._Read(buffer, sizeof buffer, 300);
    EXPECT_EQ(got.end, ReadEnd::Deadline);
    EXPECT_GE(MsSince(start), 290);
    EXPECT_LT(MsSince(start), 2000);

    // The device answers the handshake 300 ms late, in one write, so the
    // read waits on an empty queue: the reply comes whole in one read as
    // soon as it is there, though the read asked for far more.
    ASSERT_EQ(port._Write(kHandshake, sizeof kHandshake), sizeof kHandshake);
    start = Clock::now();
    got = port._Read(buffer, sizeof buffer, 5000);
    EXPECT_LT(MsSince(start), 2000);
    ASSERT_EQ(got.end, ReadEnd::Data);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + got.count), kHandshakeReply);
    EXPECT_EQ(port._Read(buffer, sizeof buffer, 200).end, ReadEnd::Deadline) << "more than one frame came";

    // A stop ends a read that waits without a deadline, at once.
    Clock::time_point stopped;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stopped = Clock::now();
        EXPECT_TRUE(port._StopRead());
    });
    got = port._Read(buffer, sizeof buffer, kReadForever);
    const long long after_stop = MsSince(stopped);
    stopper.join();
    EXPECT_EQ(got.end, ReadEnd::Stopped);
    EXPECT_LT(after_stop, 500);

    // A stop given while no read runs ends the next one, and only that one.
    EXPECT_TRUE(port._StopRead());
    EXPECT_EQ(port._Read(buffer, sizeof buffer, kReadForever).end, ReadEnd::Stopped);
    EXPECT_EQ(port._Read(buffer, sizeof buffer, 100).end, ReadEnd::Deadline);
    EXPECT_FALSE(port.LineFailed());
}

TEST_F(SerialPortOnWineSim, DevicePulledOutFailsTheRead) {
    if (!OpenFrom("TARN_WINE_UNPLUG_PORT")) GTEST_SKIP() << "TARN_WINE_UNPLUG_PORT names no simulated device";
    // The device goes away within the handshake, before it could answer.
    ASSERT_EQ(port._Write(kHandshake, sizeof kHandshake), sizeof kHandshake);
    const Clock::time_point start = Clock::now();
    const ReadResult got = port._Read(buffer, sizeof buffer, kReadForever);
    EXPECT_EQ(got.end, ReadEnd::Failed);
    EXPECT_NE(got.error, 0);
    EXPECT_TRUE(port.LineFailed());
    EXPECT_LT(MsSince(start), 5000);
}

}  // namespace
