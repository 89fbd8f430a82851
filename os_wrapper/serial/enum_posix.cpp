// SPDX-License-Identifier: Apache-2.0
// The serial ports present on Linux: the port map in the directory set by
// SetPortMapDir, then the USB serial devices that no map entry pins. A map
// entry pins a device when its path leads to the same device node or when
// it uses the same COM name.
#include <algorithm>
#include <filesystem>

#include "os_wrapper/serial/port_sources_posix.h"
#include "support/console.h"

namespace fs = std::filesystem;

namespace OSWrapper::Serials {
namespace {

const char kSysClassTty[] = "/sys/class/tty";

// Lives to process exit, whatever static object is destroyed first.
UsbTtys& TheUsbTtys() {
    static UsbTtys* ttys = new UsbTtys;
    return *ttys;
}

std::string CanonicalOrSelf(const std::string& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    return ec ? path : resolved.string();
}

}  // namespace

bool PathPresent(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool EnumSerialPort(std::vector<PortInfo>& ports) {
    ports.clear();
    std::vector<PortInfo> hardware;
    if (!TheUsbTtys().List(kSysClassTty, hardware)) {
        // Named after the Windows listing call; the text is the one operators know.
        Support::PrintLine("error : SetupDiGetClassDevs");
        return false;
    }
    std::vector<PortInfo> mapped;
    ThePortMap().List(CurrentPortMapDir(), mapped);

    std::vector<std::string> pinned_names;
    std::vector<std::string> pinned_nodes;
    for (PortInfo& port : mapped) {
        // Two map files naming the same port: the first one (by file name) counts.
        if (std::find(pinned_names.begin(), pinned_names.end(), port.name) != pinned_names.end()) continue;
        pinned_names.push_back(port.name);
        if (!hardware.empty()) pinned_nodes.push_back(CanonicalOrSelf(port.path));
        ports.push_back(std::move(port));
    }
    for (const PortInfo& port : hardware) {
        const bool pinned = std::find(pinned_nodes.begin(), pinned_nodes.end(), port.path) != pinned_nodes.end() ||
                            std::find(pinned_names.begin(), pinned_names.end(), port.name) != pinned_names.end();
        if (!pinned) ports.push_back(port);
    }
    return true;
}

}  // namespace OSWrapper::Serials
