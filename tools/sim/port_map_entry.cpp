// SPDX-License-Identifier: Apache-2.0
// Writing and removing the ports.d entry.
#include "port_map_entry.h"

#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "file_replace.h"

namespace Sim {

namespace {

// Wine names a COM port's device by the link dosdevices/com<n>, in lower case.
std::string WineLinkName(const std::string& com_name) { return "com" + com_name.substr(3); }

// What tells our entry from another one later written under its name.
std::pair<dev_t, ino_t> FileId(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {0, 0};
    return {info.st_dev, info.st_ino};
}

// The path of a Linux file as Windows programs under Wine see it: drive Z: is the root.
std::string WindowsView(const std::string& path) {
    std::string view = "Z:" + path;
    for (char& c : view)
        if (c == '/') c = '\\';
    return view;
}

}  // namespace

bool PortMapEntry::Attach(const std::string& configDir, const PortIdentity& port, const std::string& path,
                          const std::string& winePrefix, std::string& error) {
    Detach();
    std::filesystem::path dir = std::filesystem::path(configDir) / "ports.d";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "create " + dir.string() + ": " + ec.message();
        return false;
    }
    std::string entry_path = path;
    if (!winePrefix.empty()) {
        const std::filesystem::path link = std::filesystem::path(winePrefix) / "dosdevices" / WineLinkName(port.name);
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(path, link, ec);
        if (ec) {
            error = "link " + link.string() + ": " + ec.message();
            return false;
        }
        _wineLink = link.string();
        entry_path = WindowsView(path);
    }
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(root.get(), "name", port.name.c_str());
    cJSON_AddStringToObject(root.get(), "path", entry_path.c_str());
    cJSON_AddStringToObject(root.get(), "friendlyName", port.friendlyName.c_str());
    cJSON_AddStringToObject(root.get(), "hardwareId", port.hardwareId.c_str());
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(root.get()), cJSON_free);
    // Windows takes a file named COMn.json for the device COMn: a Wine entry is named apart.
    const std::string file_name = (winePrefix.empty() ? "" : "wine_") + port.name + ".json";
    std::string file = (dir / file_name).string();
    if (!ReplaceFile(file, text.get(), std::strlen(text.get()), error)) return false;
    _file = file;
    _written = FileId(file);
    return true;
}

void PortMapEntry::Detach() {
    // Another device may have taken the port's entry since (a re-plug by a
    // new simulator before this one ended): that entry stays.
    if (!_file.empty() && FileId(_file) == _written) std::remove(_file.c_str());
    if (!_wineLink.empty()) std::remove(_wineLink.c_str());
    _file.clear();
    _wineLink.clear();
}

}  // namespace Sim
