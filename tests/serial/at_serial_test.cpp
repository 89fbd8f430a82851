// SPDX-License-Identifier: Apache-2.0
// ATSerialPort against a pseudo-terminal playing a device in normal mode.
#include "os_wrapper/at_serial/at_serial.h"

#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <thread>

#include "common/log_capture.h"
#include "test_support.h"

using OSWrapper::ATSerial::ATSerialPort;
using TestSupport::LogCapture;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class ATSerialPortTest : public ::testing::Test {
protected:
    void SetUp() override { device.Attach(config, "COM30", "XYZ USB AT Port (COM30)"); }

    // Declared before the device, so it is destroyed after it: the device takes its port entry out
    // of this directory when it goes.
    TestSupport::ConfigDir config;
    TestSupport::PtyDevice device;
};

}  // namespace

TEST_F(ATSerialPortTest, StationQueryAnsweredThenDownloadCommand) {
    ATSerialPort port;
    ASSERT_TRUE(port.OpenSyn("COM30"));
    // Starts zeroed, so a failed ioctl also fails the check below. c_ospeed holds the rate as a
    // plain number, and OpenSyn was given none, so 115200 is the port's own default.
    termios2 state{};
    ::ioctl(device.Master(), TCGETS2, &state);
    EXPECT_EQ(state.c_ospeed, 115200u);

    const std::string query = "AT^STATION=FT1\r\n";
    EXPECT_EQ(port.WriteStr(query), query.size());
    EXPECT_EQ(device.Read(query.size()), Bytes(query));
    device.Write(Bytes("\r\n^STATION: FT1,3\r\nOK\r\n"));
    // Zeroed, and read with one byte less than its size: at most 165 bytes arrive, so the text
    // stays terminated. The device must have written before ReadStr, which does not wait.
    char answer[166] = {};
    EXPECT_GT(port.ReadStr(answer, sizeof answer - 1), 0u);
    EXPECT_NE(std::string(answer).find("FT1,3"), std::string::npos);

    // Nine characters plus CR and LF make the 11 bytes.
    EXPECT_EQ(port.WriteStr("AT^AUTODL\r\n"), 11u);
    port.Close();
    // Closing does not discard the last command.
    EXPECT_EQ(device.Read(11), Bytes("AT^AUTODL\r\n"));
}

TEST_F(ATSerialPortTest, ReadDoesNotWaitForADeviceThatHasNotAnswered) {
    ATSerialPort port;
    ASSERT_TRUE(port.OpenSyn("COM30"));
    EXPECT_EQ(port.WriteStr("AT^STATION=FT1\r\n"), 16u);
    char answer[166] = {};
    EXPECT_EQ(port.ReadStr(answer, sizeof answer - 1), 0u);
    EXPECT_STREQ(answer, "");
}

// A device answers a moment after the query, and maybe in pieces: the answer
// is read up to its first line with text; a silent device ends the wait.
TEST_F(ATSerialPortTest, AnswerIsReadAsItArrives) {
    ATSerialPort port;
    ASSERT_TRUE(port.OpenSyn("COM30"));
    // The first piece opens with an empty line and breaks off inside the next one. A read that
    // ended at the first line end, or at the first pause, would miss the ",3" that follows 50 ms
    // later.
    std::thread answering([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        device.Write(Bytes("\r\n^STATION: FT1"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        device.Write(Bytes(",3\r\n"));
    });
    char answer[166] = {};
    // EXPECT rather than ASSERT: returning here with the thread not yet joined would end the whole
    // test program.
    EXPECT_GT(port.ReadAnswer(answer, sizeof answer - 1, 5000), 0u);
    answering.join();
    EXPECT_STREQ(answer, "\r\n^STATION: FT1,3\r\n");

    char nothing[166] = {};
    EXPECT_EQ(port.ReadAnswer(nothing, sizeof nothing - 1, 100), 0u);
}

TEST_F(ATSerialPortTest, PortThatCannotBeOpenedIsTriedThreeTimes) {
    ATSerialPort port;
    LogCapture log;
    EXPECT_FALSE(port.OpenSyn("COM31"));
    // Three errors for three numbered retries: the first try is counted among them, otherwise
    // there would be a fourth error.
    EXPECT_EQ(log.Count("[ATSerialPort::OpenSyn] CreateFileA Error: 2"), 3u);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_TRUE(log.Contains("[ATSerialPort::OpenSyn()] retry to open port: " + std::to_string(attempt) +
                                 " times, sleep 1000 every time"));
    }
    EXPECT_TRUE(
        log.Contains("[ATSerialPort::OpenSyn()] Open failed, serial_name: COM31, retry times: 3, each time: 1000ms"));
    EXPECT_EQ(port.WriteStr("AT\r\n"), 0u);
    EXPECT_TRUE(log.Contains("[ATSerialPort::WriteStr] WriteStr Error"));
}
