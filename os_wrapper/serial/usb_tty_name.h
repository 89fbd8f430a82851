// SPDX-License-Identifier: Apache-2.0
// How a USB serial device is named and described, from what its USB
// interface and device say of themselves: the COM number of an unpinned
// device, a friendly name as a device manager shows it and a Windows-style
// hardware id, so that port filters written for Windows work unchanged.
#pragma once

#include <string>

#include "os_wrapper/serial/serial.h"

namespace OSWrapper::Serials {

// The attribute texts of the tty's USB interface and USB device, empty
// where absent.
struct UsbTtyAttributes {
    std::string interfaceName;    // the interface string
    std::string interfaceNumber;  // bInterfaceNumber, two hex digits
    std::string product;
    std::string vendorId;   // idVendor, hex
    std::string productId;  // idProduct, hex
    std::string interfaceCount;  // bNumInterfaces
};

// Fills name, friendlyName and hardwareId for the tty named tty (for
// example ttyACM3). ttyACM<n> is COM<100+n>, ttyUSB<n> is COM<200+n>, any
// other <prefix><n> is COM<300+n>. False when the tty's name ends in no
// number (or in more than six digits).
[[nodiscard]] bool NameUsbTty(const std::string& tty, const UsbTtyAttributes& usb, PortInfo& port);

}  // namespace OSWrapper::Serials
