// SPDX-License-Identifier: Apache-2.0
// The two sources of serial ports on Linux: the port map (port_map.h) and
// the USB serial devices in sysfs, which keep what they learnt about a tty
// until it changes, so that a scan every 100 ms costs little more than
// reading two directories.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os_wrapper/serial/port_map.h"
#include "os_wrapper/serial/serial.h"

namespace OSWrapper::Serials {

// The ttys below sys_class_tty that sit on a USB interface, in tty name
// order. Unpinned devices are named by their tty: ttyACM<n> is COM<100+n>,
// ttyUSB<n> is COM<200+n>, any other USB tty <prefix><n> is COM<300+n>.
// False when the directory cannot be read.
class UsbTtys {
public:
    [[nodiscard]] bool List(const std::string& sys_class_tty, std::vector<PortInfo>& ports);

private:
    struct Known {
        ino_t inode = 0;  // a replugged device gets a new class entry
        bool isPort = false;
        PortInfo port;
    };
    std::mutex _mutex;
    std::map<std::string, Known> _ttys;  // by tty name
};

}  // namespace OSWrapper::Serials
