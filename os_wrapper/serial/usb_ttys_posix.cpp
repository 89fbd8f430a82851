// SPDX-License-Identifier: Apache-2.0
// The USB serial devices that sysfs lists, described through libudev.
#include <dirent.h>
#include <libudev.h>

#include "os_wrapper/serial/port_sources_posix.h"

namespace OSWrapper::Serials {
namespace {

std::string AttributeOf(udev_device* device, const char* name) {
    const char* value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    return value ? value : "";
}

}  // namespace

UsbTtys::UsbTtys(std::string sys_class_tty) : _dir(std::move(sys_class_tty)), _udev(udev_new()) {}

UsbTtys::~UsbTtys() {
    if (_udev) udev_unref(_udev);
}

UsbTtys::Kind UsbTtys::Describe(const std::string& tty, ino_t inode, PortInfo& port) {
    if (!_udev) return Kind::Unreadable;
    udev_device* device = udev_device_new_from_subsystem_sysname(_udev, "tty", tty.c_str());
    // Gone again already, or out of resources: looked at anew next time.
    if (!device) return Kind::Unreadable;
    // Both parents belong to the device and live as long as it does.
    udev_device* interface = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    const char* node = udev_device_get_devnode(device);
    bool found = false;
    if (interface && usb) {
        const UsbTtyAttributes attributes{AttributeOf(interface, "interface"), AttributeOf(interface, "bInterfaceNumber"),
                                          AttributeOf(usb, "product"),       AttributeOf(usb, "idVendor"),
                                          AttributeOf(usb, "idProduct"),     AttributeOf(usb, "bNumInterfaces")};
        found = NameUsbTty(tty, attributes, port);
        port.path = node ? node : "/dev/" + tty;
        // The class entry is made anew each time the device is plugged in,
        // even when it comes back under the same name before a scan.
        port.device = std::string(udev_device_get_syspath(device)) + "#" + std::to_string(inode);
    }
    udev_device_unref(device);
    return found ? Kind::Port : Kind::Other;
}

bool UsbTtys::List(std::vector<PortInfo>& ports) {
    std::lock_guard<std::mutex> lock(_mutex);
    DIR* dir = ::opendir(_dir.c_str());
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
        const Kind kind = Describe(tty, entry->d_ino, fresh.port);
        if (kind == Kind::Unreadable) continue;
        fresh.isPort = kind == Kind::Port;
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
