// SPDX-License-Identifier: Apache-2.0
// The operator's names for the ports of a station ("socket" labels), read
// from sockets.json in the configuration directory:
//
//     {"COM3": "A1", "1-2.3": "A2"}
//
// A key is a COM name or, on Linux, the USB path of the port's device as
// sysfs names it (bus-port.port...), which stays the same when a device
// comes back under another tty name.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace Station {

class SocketLabels {
public:
    SocketLabels() = default;
    // Reads DIR/sockets.json; no file means no labels. nullopt with the
    // reason in error when the file is not such an object.
    static std::optional<SocketLabels> Load(const std::string& config_dir, std::string& error);
    // For tests: labels with the directories to look in.
    SocketLabels(std::map<std::string, std::string> labels, std::string config_dir, std::string sys_class_tty);

    // The label of port COM<port>, "" when it has none. Looks the port up
    // again each time: the device behind a COM name can change.
    std::string LabelOf(unsigned port) const;

private:
    // The USB path of the device behind COM<port>, "" when not found.
    std::string UsbPathOf(unsigned port) const;
    // The tty (e.g. "ttyACM0") behind COM<port>: its ports.d entry, else
    // the COM numbers that the library gives unpinned USB ttys.
    std::string TtyOf(unsigned port) const;

    std::map<std::string, std::string> _labels;
    std::string _configDir;
    std::string _sysClassTty = "/sys/class/tty";
};

}  // namespace Station
