// The port map: one JSON file per port in a "ports.d" directory.
#include <cjson/cJSON.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "os_wrapper/serial/port_sources_posix.h"

namespace fs = std::filesystem;

namespace OSWrapper::Serials {
namespace {

// "COM" followed by a number: the only names the rest of the system can
// turn into work directories and file names.
bool IsComName(const std::string& name) {
    // At most nine digits, so that the number fits any 32-bit port number.
    if (name.size() < 4 || name.size() > 12 || name.compare(0, 3, "COM") != 0) return false;
    // Checks only what follows the prefix: "COM12" passes, "COM1a" fails. The size test above
    // guarantees at least one character here; all_of is true for an empty range, so a bare "COM"
    // would pass otherwise.
    return std::all_of(name.begin() + 3, name.end(), [](unsigned char c) { return std::isdigit(c); });
}

// On false, port may be partly filled, so its fields count only together with a true result. A
// file that cannot be opened gives empty text, which cJSON rejects.
bool ParseMapFile(const std::string& file, PortInfo& port) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    cJSON* root = cJSON_Parse(text.str().c_str());
    if (!root) return false;
    auto text_of = [root](const char* key, bool required, std::string& out) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
        if (!item) return !required;
        if (!cJSON_IsString(item)) return false;
        out = item->valuestring;
        return true;
    };
    // The order matters: the tests stop at the first failure, so IsComName and the path test see
    // fields that were really read.
    bool ok = cJSON_IsObject(root) && text_of("name", true, port.name) && text_of("path", true, port.path) &&
              text_of("friendlyName", false, port.friendlyName) &&
              text_of("hardwareId", false, port.hardwareId) && IsComName(port.name) && !port.path.empty();
    cJSON_Delete(root);
    return ok;
}

}  // namespace

void PortMap::List(const std::string& dir, std::vector<PortInfo>& ports) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".json") files.push_back(it->path().string());
    }
    // Directory iteration has no defined order; sorting keeps the listing the same from scan to
    // scan.
    std::sort(files.begin(), files.end());

    std::map<std::string, MapFile> kept;
    for (const std::string& file : files) {
        struct stat st {};
        // A file deleted since the directory was read, or a directory named like a map file, is
        // passed over and not remembered.
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        MapFile entry;
        auto known = _files.find(file);
        // Size and both parts of the modification time must match for the earlier result, valid or
        // not, to be used without parsing.
        if (known != _files.end() && known->second.size == st.st_size &&
            known->second.mtime.tv_sec == st.st_mtim.tv_sec && known->second.mtime.tv_nsec == st.st_mtim.tv_nsec) {
            entry = known->second;
        } else {
            entry.mtime = st.st_mtim;
            entry.size = st.st_size;
            entry.valid = ParseMapFile(file, entry.port);
            if (!entry.valid) {
                SPDLOG_WARN("[EnumSerialPort] skipping {}: not a port entry with a COM name and a path", file);
            }
        }
        // stat follows symbolic links, so a link whose target is gone counts as an absent port.
        // The entry is still remembered and is listed once the target returns.
        struct stat node {};
        if (entry.valid && ::stat(entry.port.path.c_str(), &node) == 0) ports.push_back(entry.port);
        kept.emplace(file, std::move(entry));
    }
    _files.swap(kept);
}

}  // namespace OSWrapper::Serials
