// SPDX-License-Identifier: Apache-2.0
// SerialPort: the hex dump layout, the refusals of a port that is not open,
// and exclusive opening.
#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "os_wrapper/serial/serial.h"
#include "test_support.h"

using OSWrapper::Serials::SerialPort;
using TestSupport::LogCapture;

namespace {

// Returns what LogBufData logs for size bytes counting up from 0xF0. The value wraps after 16
// bytes: index 15 is FF and index 16 is 00, the byte alone on the second row of the 17-byte case.
// The port is never opened; the dump needs only its name.
std::string Dump(size_t size, bool send = true) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(0xF0 + i);
    SerialPort port;
    port._portName = "COM5";
    LogCapture log;
    port.LogBufData(send, bytes.data(), bytes.size());
    return log.Text();
}

}  // namespace

TEST(SerialPortTest, DumpLayoutByBlockSize) {
    const std::string row0 = "           00000000h: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF ";
    // The heading and each full row of 16 end their own line, a partial row does not. With the
    // capture's line end added, 0 and 16 bytes therefore finish with two line ends, 3 and 17 with
    // one.
    struct Case {
        size_t size;
        std::string expected;  // the text logged at info level; the capture adds one line end
    } cases[] = {
        {0, "[COM5] : Send 0 Bytes\n\n"},
        {3, "[COM5] : Send 3 Bytes\n           00000000h: F0 F1 F2 \n"},
        {16, "[COM5] : Send 16 Bytes\n" + row0 + "\n\n"},
        {17, "[COM5] : Send 17 Bytes\n" + row0 + "\n           00000010h: 00 \n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Dump(c.size), "[info] " + c.expected) << c.size << " bytes";
    EXPECT_EQ(Dump(1, false), "[info] [COM5] : Recv 1 Bytes\n           00000000h: F0 \n");
}

TEST(SerialPortTest, DumpIsSkippedBelowInfoLevel) {
    SerialPort port;
    LogCapture log;
    // Set once the capture is in place. The dump is logged at info, which ranks below warn, so
    // even its heading must be missing.
    spdlog::default_logger()->set_level(spdlog::level::warn);
    const uint8_t byte = 0x7E;
    port.LogBufData(true, &byte, 1);
    EXPECT_EQ(log.Text(), "");
}

TEST(SerialPortTest, PortThatIsNotOpenRefusesWork) {
    SerialPort port;
    LogCapture log;
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(port._Write(buffer, 4), 0u);
    // The refusal has to come before any waiting: with no deadline, a read that blocked here would
    // hang the test.
    EXPECT_EQ(port._Read(buffer, 4, OSWrapper::Serials::kReadForever).end, OSWrapper::Serials::ReadEnd::Failed);
    EXPECT_EQ(log.Count("port was not opened."), 2u);
    EXPECT_FALSE(port._StopRead());
    EXPECT_TRUE(port._Close());
    EXPECT_TRUE(log.Contains("[SerialPort::_Close] Close"));
}

TEST(SerialPortTest, OpenRefusesEmptyAndUnknownNames) {
    TestSupport::ConfigDir config;
    SerialPort port;
    LogCapture log;
    EXPECT_FALSE(port._Open("", "", 115200));
    EXPECT_TRUE(log.Contains("[SerialPort::_Open] port empty"));
    // The fresh port map has no entry for this name.
    EXPECT_FALSE(port._Open("COM77", "", 115200));
    EXPECT_TRUE(log.Contains("[SerialPort::_Open] COM:COM77 CreateFile error 2"));  // ENOENT
    EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPortTest, SecondOpenerFailsUntilTheFirstCloses) {
    TestSupport::ConfigDir config;
    TestSupport::PtyDevice device;
    device.Attach(config, "COM7");
    SerialPort first;
    SerialPort second;
    ASSERT_TRUE(first._Open("COM7", "", 115200));
    {
        LogCapture log;
        // A flock lock belongs to the open file, not to the process, so a second open is refused
        // even within the same test program.
        EXPECT_FALSE(second._Open("COM7", "", 115200));
        EXPECT_TRUE(log.Contains("[SerialPort::_Open] COM:COM7 CreateFile error 11"));  // EWOULDBLOCK from flock
    }
    EXPECT_TRUE(first._Close());
    // The failed attempt left the object reusable.
    EXPECT_TRUE(second._Open("COM7", "", 115200));
}
