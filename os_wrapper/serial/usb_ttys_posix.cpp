// SPDX-License-Identifier: Apache-2.0
// The USB serial devices that sysfs lists.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "os_wrapper/serial/port_sources_posix.h"
#include "support/parse_int.h"

namespace fs = std::filesystem;

namespace OSWrapper::Serials {
namespace {

std::string ReadFirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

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

// Reads one tty's device: a port when it sits on a USB interface.
bool DescribeUsbTty(const fs::path& sys_class_tty, const std::string& tty, PortInfo& port) {
    std::error_code ec;
    // Virtual terminals have no device behind them.
    const fs::path device = fs::canonical(sys_class_tty / tty / "device", ec);
    if (ec) return false;
    // The USB interface is the device itself (ttyACM) or one of its parents
    // (ttyUSB sits below its interface).
    fs::path interface = device;
    while (!fs::exists(interface / "bInterfaceNumber", ec) && interface != interface.root_path()) {
        interface = interface.parent_path();
    }
    if (!fs::exists(interface / "bInterfaceNumber", ec)) return false;
    const unsigned number = ComNumberOf(tty);
    if (number == 0) return false;

    const fs::path usb_device = interface.parent_path();
    port.path = "/dev/" + tty;
    port.name = "COM" + std::to_string(number);
    std::string label = ReadFirstLine(interface / "interface");
    if (label.empty()) label = ReadFirstLine(usb_device / "product");
    if (label.empty()) label = "USB Serial Device";
    port.friendlyName = label + " (" + port.name + ")";

    std::string vid = ReadFirstLine(usb_device / "idVendor");
    std::string pid = ReadFirstLine(usb_device / "idProduct");
    if (!vid.empty() && !pid.empty()) {
        for (std::string* text : {&vid, &pid}) {
            std::transform(text->begin(), text->end(), text->begin(), [](unsigned char c) { return std::toupper(c); });
        }
        port.hardwareId = "USB\\VID_" + vid + "&PID_" + pid;
        if (Tools::ParseInt32(ReadFirstLine(usb_device / "bNumInterfaces")).value_or(0) > 1) {
            port.hardwareId += "&MI_" + ReadFirstLine(interface / "bInterfaceNumber");
        }
    }
    return true;
}

}  // namespace

bool UsbTtys::List(const std::string& sys_class_tty, std::vector<PortInfo>& ports) {
    std::lock_guard<std::mutex> lock(_mutex);
    DIR* dir = ::opendir(sys_class_tty.c_str());
    if (!dir) return false;
    std::map<std::string, Known> kept;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string tty = entry->d_name;
        if (tty == "." || tty == "..") continue;
        auto known = _ttys.find(tty);
        if (known != _ttys.end() && known->second.inode == entry->d_ino) {
            kept.insert(*known);
            continue;
        }
        Known fresh;
        fresh.inode = entry->d_ino;
        fresh.isPort = DescribeUsbTty(sys_class_tty, tty, fresh.port);
        kept.emplace(tty, fresh);
    }
    ::closedir(dir);
    _ttys.swap(kept);
    for (const auto& [tty, known] : _ttys) {
        if (known.isPort) ports.push_back(known.port);
    }
    return true;
}

}  // namespace OSWrapper::Serials
