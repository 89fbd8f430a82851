// SPDX-License-Identifier: Apache-2.0
// The two sources of serial ports on Linux: the port map (port_map.h) and
// the USB serial devices in sysfs. The tty class directory is read at
// every scan, which costs next to nothing; libudev describes only the ttys
// that are new since the last scan, since describing one costs far more.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os_wrapper/serial/port_map.h"
#include "os_wrapper/serial/serial.h"
#include "os_wrapper/serial/usb_tty_name.h"

struct udev;

namespace OSWrapper::Serials {

// The ttys below the tty class directory sys_class_tty ("/sys/class/tty"
// on a running system) that sit on a USB interface, in tty name order,
// named as usb_tty_name.h says.
class UsbTtys {
public:
    explicit UsbTtys(std::string sys_class_tty);
    ~UsbTtys();
    UsbTtys(const UsbTtys&) = delete;
    UsbTtys& operator=(const UsbTtys&) = delete;

    // False when the directory cannot be read (no /sys in a container or
    // a chroot); ports is then left as it was.
    [[nodiscard]] bool List(std::vector<PortInfo>& ports);

private:
    struct Known {
        ino_t inode = 0;  // a device plugged in again gets a new class entry
        bool isPort = false;
        PortInfo port;
    };
    enum class Kind { Port, Other, Unreadable };
    Kind Describe(const std::string& tty, ino_t inode, PortInfo& port);

    const std::string _dir;
    struct udev* _udev = nullptr;
    std::mutex _mutex;
    std::map<std::string, Known> _ttys;  // by tty name
};

// The ports of both sources: the map entries first (two naming the same
// port: the first by file name counts), then the USB ttys that no entry
// pins by its path or its COM name. Without a readable tty class directory
// the map's ports are still listed; "error : SetupDiGetClassDevs" is
// printed when the directory becomes unreadable, not at every scan.
class PortSources {
public:
    PortSources(UsbTtys& ttys, PortMap& map) : _ttys(ttys), _map(map) {}
    void List(const std::string& map_dir, std::vector<PortInfo>& ports);

private:
    UsbTtys& _ttys;
    PortMap& _map;
    std::mutex _mutex;
    bool _ttysReadable = true;
};

}  // namespace OSWrapper::Serials
