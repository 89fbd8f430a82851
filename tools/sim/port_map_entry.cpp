// Writing and removing the ports.d entry.
#include "port_map_entry.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "file_replace.h"

namespace Sim {

bool PortMapEntry::Attach(const std::string& configDir, const PortIdentity& port, const std::string& path,
                          std::string& error) {
    Detach();
    std::filesystem::path dir = std::filesystem::path(configDir) / "ports.d";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "create " + dir.string() + ": " + ec.message();
        return false;
    }
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(root.get(), "name", port.name.c_str());
    cJSON_AddStringToObject(root.get(), "path", path.c_str());
    cJSON_AddStringToObject(root.get(), "friendlyName", port.friendlyName.c_str());
    cJSON_AddStringToObject(root.get(), "hardwareId", port.hardwareId.c_str());
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(root.get()), cJSON_free);
    std::string file = (dir / (port.name + ".json")).string();
    if (!ReplaceFile(file, text.get(), std::strlen(text.get()), error)) return false;
    _file = file;
    return true;
}

void PortMapEntry::Detach() {
    if (_file.empty()) return;
    std::remove(_file.c_str());
    _file.clear();
}

}  // namespace Sim
