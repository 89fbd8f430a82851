// SPDX-License-Identifier: Apache-2.0
// The sources of serial ports on Linux: how a USB serial device is named,
// the USB ttys of the running system, and the port map where no sysfs is
// there to read.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/console_capture.h"
#include "os_wrapper/serial/port_sources_posix.h"
#include "test_support.h"

using OSWrapper::Serials::PortInfo;
using OSWrapper::Serials::UsbTtyAttributes;

TEST(UsbTtyNameTest, NamesUsbSerialDevicesAsADeviceManagerWould) {
    struct Case {
        const char* tty;
        UsbTtyAttributes usb;
        const char* name;
        const char* friendlyName;
        const char* hardwareId;
    };
    const Case cases[] = {
        // A composite modem: its AT interface has its own string.
        {"ttyACM3", {"XYZ USB AT Port", "02", "XYZ Phone", "1a2b", "00ff", " 3"}, "COM103",
         "XYZ USB AT Port (COM103)", "USB\\VID_1A2B&PID_00FF&MI_02"},
        // A single-interface adapter without an interface string.
        {"ttyUSB0", {"", "00", "FT232R USB UART", "0403", "6001", " 1"}, "COM200", "FT232R USB UART (COM200)",
         "USB\\VID_0403&PID_6001"},
        // Neither string, nor ids: still a port, described plainly.
        {"ttyGS12", {}, "COM312", "USB Serial Device (COM312)", ""},
    };
    for (const Case& c : cases) {
        PortInfo port;
        ASSERT_TRUE(OSWrapper::Serials::NameUsbTty(c.tty, c.usb, port)) << c.tty;
        EXPECT_EQ(port.name, c.name);
        EXPECT_EQ(port.friendlyName, c.friendlyName);
        EXPECT_EQ(port.hardwareId, c.hardwareId);
    }
    PortInfo port;
    for (const char* unnamed : {"ttyACM", "console", "ttyUSB1234567"}) {
        EXPECT_FALSE(OSWrapper::Serials::NameUsbTty(unnamed, {}, port)) << unnamed;
    }
}

TEST(UsbTtysTest, ListsTheRunningSystemsUsbTtysAndFailsWithoutTheClassDirectory) {
    OSWrapper::Serials::UsbTtys system("/sys/class/tty");
    std::vector<PortInfo> ports;
    // Whatever this machine has plugged in: each one named and identified.
    for (int scan = 0; scan < 2; ++scan) {
        ports.clear();
        ASSERT_TRUE(system.List(ports));
    }
    for (const PortInfo& port : ports) {
        EXPECT_EQ(port.name.compare(0, 3, "COM"), 0) << port.name;
        EXPECT_FALSE(port.device.empty()) << port.name;
    }
    OSWrapper::Serials::UsbTtys missing("/nonexistent/sys/class/tty");
    EXPECT_FALSE(missing.List(ports));
}

// A container or a chroot without /sys: the port map still lists its
// ports, and the listing's failure is printed once, not at every scan.
TEST(PortSourcesTest, PortMapWorksWithoutSysfsAndTheFailureIsPrintedOnce) {
    TestSupport::ConfigDir config;
    TestSupport::PtyDevice device;
    device.Attach(config, "COM7", "Sim USB Download Port (COM7)");
    OSWrapper::Serials::UsbTtys ttys("/nonexistent/sys/class/tty");
    OSWrapper::Serials::PortMap map;
    OSWrapper::Serials::PortSources sources(ttys, map);
    TestSupport::ConsoleCapture console;
    for (int scan = 0; scan < 20; ++scan) {
        std::vector<PortInfo> ports;
        sources.List(config.PortsDir().string(), ports);
        ASSERT_EQ(ports.size(), 1u) << "scan " << scan;
        EXPECT_EQ(ports[0].name, "COM7");
        EXPECT_EQ(ports[0].path, device.SlavePath());
    }
    const auto lines = console.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& line) { return line.second == "error : SetupDiGetClassDevs"; }),
              1);
}
