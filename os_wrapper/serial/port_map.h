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

// Whether an entry's path (UTF-8, as the map file holds it) is there, so
// that its port is present. One implementation per platform, beside the
// listing.
bool PathPresent(const std::string& path);

// The map entries whose path exists, in file name order. A file that is not
// a valid entry is skipped with one warning until it changes.
class PortMap {
public:
    void List(const std::string& dir, std::vector<PortInfo>& ports);

private:
    struct MapFile {
        std::filesystem::file_time_type mtime{};
        uintmax_t size = 0;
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
