// SPDX-License-Identifier: Apache-2.0
// Naming a USB serial device as a device manager would.
#include "os_wrapper/serial/usb_tty_name.h"

#include <algorithm>
#include <cctype>

#include "support/parse_int.h"
#include "support/trimmed.h"

namespace OSWrapper::Serials {
namespace {

// The COM number of an unpinned USB tty, or 0 when its name is not <prefix><n>.
unsigned ComNumberOf(const std::string& tty) {
    size_t digits = tty.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(tty[digits - 1]))) --digits;
    if (digits == tty.size() || tty.size() - digits > 6) return 0;
    const unsigned n = static_cast<unsigned>(Tools::ParseInt32(tty.substr(digits)).value_or(0));
    const std::string prefix = tty.substr(0, digits);
    if (prefix == "ttyACM") return 100 + n;
    if (prefix == "ttyUSB") return 200 + n;
    return 300 + n;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

}  // namespace

bool NameUsbTty(const std::string& tty, const UsbTtyAttributes& usb, PortInfo& port) {
    const unsigned number = ComNumberOf(tty);
    if (number == 0) return false;
    port.name = "COM" + std::to_string(number);
    std::string label = Tools::Trimmed(usb.interfaceName);
    if (label.empty()) label = Tools::Trimmed(usb.product);
    if (label.empty()) label = "USB Serial Device";
    port.friendlyName = label + " (" + port.name + ")";
    port.hardwareId.clear();
    const std::string vid = Upper(Tools::Trimmed(usb.vendorId));
    const std::string pid = Upper(Tools::Trimmed(usb.productId));
    if (!vid.empty() && !pid.empty()) {
        port.hardwareId = "USB\\VID_" + vid + "&PID_" + pid;
        if (Tools::ParseInt32(Tools::Trimmed(usb.interfaceCount)).value_or(0) > 1) {
            port.hardwareId += "&MI_" + Tools::Trimmed(usb.interfaceNumber);
        }
    }
    return true;
}

}  // namespace OSWrapper::Serials
