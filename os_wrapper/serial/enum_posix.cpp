// SPDX-License-Identifier: Apache-2.0
// The serial ports present on Linux: the port map in the directory set by
// SetPortMapDir, then the USB serial devices that no map entry pins. A map
// entry pins a device when its path leads to the same device node or when
// it uses the same COM name.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "os_wrapper/serial/port_sources_posix.h"
#include "support/console.h"

namespace fs = std::filesystem;

namespace OSWrapper::Serials {
namespace {

// Lives to process exit, whatever static object is destroyed first.
PortSources& TheSources() {
    static UsbTtys* ttys = new UsbTtys("/sys/class/tty");
    static PortSources* sources = new PortSources(*ttys, ThePortMap());
    return *sources;
}

std::string CanonicalOrSelf(const std::string& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    return ec ? path : resolved.string();
}

}  // namespace

std::string FileIdentity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_rdev);
}

std::string FileVersion(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    // A file renamed over another one may have the same time and size: its
    // inode tells them apart.
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "@" +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "+" +
           std::to_string(info.st_size);
}

void PortSources::List(const std::string& map_dir, std::vector<PortInfo>& ports) {
    std::vector<PortInfo> hardware;
    const bool readable = _ttys.List(hardware);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Named after the Windows listing call; the text is the one operators know.
        if (!readable && _ttysReadable) Support::PrintLine("error : SetupDiGetClassDevs");
        _ttysReadable = readable;
    }
    std::vector<PortInfo> mapped;
    _map.List(map_dir, mapped);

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
}

bool EnumSerialPort(std::vector<PortInfo>& ports) {
    ports.clear();
    TheSources().List(CurrentPortMapDir(), ports);
    return true;
}

}  // namespace OSWrapper::Serials
