// SPDX-License-Identifier: Apache-2.0
// The sysfs source of serial ports, over a small fake sysfs tree.
#include <gtest/gtest.h>

#include "common/file_contents.h"
#include "os_wrapper/serial/port_sources_posix.h"
#include "test_support.h"

namespace fs = std::filesystem;
using OSWrapper::Serials::PortInfo;

namespace {

void Put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    TestSupport::WriteFile(file, text + "\n");
}

}  // namespace

TEST(UsbTtysTest, DescribesUsbSerialDevicesAsADeviceManagerWould) {
    TestSupport::ConfigDir scratch;
    const fs::path sys = scratch.Path() / "sys";
    const fs::path tty = sys / "class/tty";
    fs::create_directories(tty);

    // A composite modem: its AT interface has its own string.
    const fs::path modem = sys / "devices/usb1/1-2";
    Put(modem / "idVendor", "1a2b");
    Put(modem / "idProduct", "00ff");
    Put(modem / "product", "XYZ Phone");
    Put(modem / "bNumInterfaces", " 3");
    Put(modem / "1-2:1.2/bInterfaceNumber", "02");
    Put(modem / "1-2:1.2/interface", "XYZ USB AT Port");
    fs::create_directories(tty / "ttyACM3");
    fs::create_directory_symlink(modem / "1-2:1.2", tty / "ttyACM3/device");

    // A single-interface adapter without an interface string; its tty sits
    // below the interface.
    const fs::path adapter = sys / "devices/usb1/1-3";
    Put(adapter / "idVendor", "0403");
    Put(adapter / "idProduct", "6001");
    Put(adapter / "product", "FT232R USB UART");
    Put(adapter / "bNumInterfaces", " 1");
    Put(adapter / "1-3:1.0/bInterfaceNumber", "00");
    fs::create_directories(adapter / "1-3:1.0/ttyUSB0");
    fs::create_directories(tty / "ttyUSB0");
    fs::create_directory_symlink(adapter / "1-3:1.0/ttyUSB0", tty / "ttyUSB0/device");

    // Not USB: a virtual terminal and an on-board UART.
    fs::create_directories(tty / "tty1");
    fs::create_directories(sys / "devices/platform/serial8250");
    fs::create_directories(tty / "ttyS0");
    fs::create_directory_symlink(sys / "devices/platform/serial8250", tty / "ttyS0/device");

    OSWrapper::Serials::UsbTtys ttys;
    std::vector<PortInfo> ports;
    ASSERT_TRUE(ttys.List(tty.string(), ports));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, "COM103");
    EXPECT_EQ(ports[0].friendlyName, "XYZ USB AT Port (COM103)");
    EXPECT_EQ(ports[0].hardwareId, "USB\\VID_1A2B&PID_00FF&MI_02");
    EXPECT_EQ(ports[0].path, "/dev/ttyACM3");
    EXPECT_EQ(ports[1].name, "COM200");
    EXPECT_EQ(ports[1].friendlyName, "FT232R USB UART (COM200)");
    EXPECT_EQ(ports[1].hardwareId, "USB\\VID_0403&PID_6001");
    EXPECT_EQ(ports[1].path, "/dev/ttyUSB0");

    // A second scan gives the same answer from what it kept.
    std::vector<PortInfo> again;
    ASSERT_TRUE(ttys.List(tty.string(), again));
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].friendlyName, ports[1].friendlyName);

    EXPECT_FALSE(ttys.List((sys / "missing").string(), again));
}
