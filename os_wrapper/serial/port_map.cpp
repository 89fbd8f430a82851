// SPDX-License-Identifier: Apache-2.0
// The port map: one JSON file per port in a "ports.d" directory.
#include "os_wrapper/serial/port_map.h"

#include <cjson/cJSON.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/path_text.h"

namespace fs = std::filesystem;

namespace OSWrapper::Serials {
namespace {

// Turns a directory of JSON files into a list of ports. List takes the files in sorted order,
// parses those whose version differs from the one remembered in _files, and appends an entry only
// while its path leads to something. The directory name is shared by the process under its own
// lock, apart from the lock that guards the remembered files.
struct PortMapDir {
    std::mutex lock;
    std::string path;
};

PortMapDir& ThePortMapDir() {
    static PortMapDir* dir = new PortMapDir;
    return *dir;
}

// "COM" followed by a number: the only names the rest of the system can
// turn into work directories and file names.
bool IsComName(const std::string& name) {
    // At most nine digits, so that the number fits any 32-bit port number.
    if (name.size() < 4 || name.size() > 12 || name.compare(0, 3, "COM") != 0) return false;
    // The cast to unsigned char matters: isdigit is undefined for negative values, which bytes
    // above 127 can be as plain char.
    return std::all_of(name.begin() + 3, name.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool ParseMapFile(const fs::path& file, PortInfo& port) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    cJSON* root = cJSON_Parse(text.str().c_str());
    if (!root) return false;
    // A missing key fails only when required, but a key that is present with a non-string value
    // fails even when optional.
    auto text_of = [root](const char* key, bool required, std::string& out) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
        if (!item) return !required;
        if (!cJSON_IsString(item)) return false;
        out = item->valuestring;
        return true;
    };
    bool ok = cJSON_IsObject(root) && text_of("name", true, port.name) && text_of("path", true, port.path) &&
              text_of("friendlyName", false, port.friendlyName) &&
              text_of("hardwareId", false, port.hardwareId) && IsComName(port.name) && !port.path.empty();
    // Frees the strings inside root too; port holds its own copies by now.
    cJSON_Delete(root);
    return ok;
}

}  // namespace

void SetPortMapDir(const std::string& dir) {
    PortMapDir& current = ThePortMapDir();
    std::lock_guard<std::mutex> guard(current.lock);
    current.path = dir;
}

std::string CurrentPortMapDir() {
    PortMapDir& dir = ThePortMapDir();
    std::lock_guard<std::mutex> guard(dir.lock);
    // The default is stored at its first use, so a later change of the working directory does not
    // move it. Setting an empty path makes the next call work it out again.
    if (dir.path.empty()) {
        std::error_code ec;
        dir.path = Support::TextFromPath(fs::current_path(ec) / "ports.d");
    }
    return dir.path;
}

PortMap& ThePortMap() {
    static PortMap* map = new PortMap;
    return *map;
}

void PortMap::List(const std::string& dir, std::vector<PortInfo>& ports) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(Support::PathFromText(dir), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".json") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());

    std::map<std::string, MapFile> kept;
    for (const fs::path& file : files) {
        const std::string name = Support::TextFromPath(file);
        const std::string version = FileVersion(Support::Utf8FromPath(file));
        if (version.empty()) continue;
        MapFile entry;
        auto known = _files.find(name);
        if (known != _files.end() && known->second.version == version) {
            entry = known->second;
        } else {
            // The version was taken before the parse, so a file rewritten in between shows a
            // different version at the next scan and is parsed again.
            entry.version = version;
            entry.valid = ParseMapFile(file, entry.port);
            if (!entry.valid) {
                SPDLOG_WARN("[EnumSerialPort] skipping {}: not a port entry with a COM name and a path", name);
            }
        }
        if (entry.valid) {
            // Checked at every scan, even for a remembered entry, since the device can come and go
            // while its map file stays the same.
            const std::string target = FileIdentity(entry.port.path);
            if (!target.empty()) {
                PortInfo port = entry.port;
                port.device = name + "@" + entry.version + " -> " + target;
                ports.push_back(std::move(port));
            }
        }
        // Invalid entries are kept as well, or each scan would parse them and warn again.
        kept.emplace(name, std::move(entry));
    }
    // Files not met in this scan drop out here; an unreadable directory empties the memory.
    _files.swap(kept);
}

}  // namespace OSWrapper::Serials
