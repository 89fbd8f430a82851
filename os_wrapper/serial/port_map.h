// SPDX-License-Identifier: Apache-2.0
// The port map: one JSON file per port in a "ports.d" directory, each naming
// a COM port, the path whose presence means the port is there, and the
// descriptions the listing reports. It keeps what it learnt about a file
// until the file changes, so that a scan every 100 ms costs little more
// than reading the directory.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os_wrapper/serial/serial.h"

namespace OSWrapper::Serials {

// The port map directory set by SetPortMapDir, or "ports.d" in the current
// directory of the first call.
std::string CurrentPortMapDir();

// What tells the file at path (UTF-8, as a map file holds it) from another
// one later put at the same path, such as a pseudo-terminal opened anew
// under a number used before, or a device node made again when its device
// is plugged in again; empty when nothing is there. The path is UTF-8 text,
// as a map entry's "path". One implementation per platform, beside the
// listing; on Windows it tells only that something is there (Wine gives
// no time of a device file that stays put while the file is in use).
std::string FileIdentity(const std::string& path);

// What changes whenever the regular file at path is written or replaced by
// another one: its identity, time of change and size; empty when no
// regular file is there. Beside FileIdentity.
std::string FileVersion(const std::string& path);

// The map entries whose path exists, in file name order. A file that is not
// a valid entry is skipped with one warning until it changes. Each port's
// device names the map file as it is now and the file its path leads to,
// so that an entry written anew, or a path that leads to another file, is
// another device.
class PortMap {
public:
    void List(const std::string& dir, std::vector<PortInfo>& ports);

private:
    struct MapFile {
        std::string version;  // FileVersion when it was read
        bool valid = false;
        PortInfo port;
    };
    std::mutex _mutex;
    std::map<std::string, MapFile> _files;  // by file path
};

// The process's one port map, alive to process exit whatever static object
// is destroyed first.
PortMap& ThePortMap();

}  // namespace OSWrapper::Serials
