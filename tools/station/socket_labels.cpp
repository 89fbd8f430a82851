// SPDX-License-Identifier: Apache-2.0
// Reading sockets.json and finding the USB path behind a COM name.
#include "socket_labels.h"

#include <cjson/cJSON.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/path_text.h"

namespace fs = std::filesystem;

namespace Station {
namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

constexpr size_t kMaxLabel = 32;

// A missing or unreadable file leaves the text empty, which cJSON_Parse turns into null. Callers
// need no check of their own, since the cJSON_Is... and cJSON_GetObjectItem calls they make accept
// null.
JsonPtr ReadJson(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return JsonPtr(cJSON_Parse(text.str().c_str()), cJSON_Delete);
}

}  // namespace

std::optional<SocketLabels> SocketLabels::Load(const std::string& config_dir, std::string& error) {
    const fs::path file = Support::PathFromText(config_dir) / "sockets.json";
    std::error_code ec;
    if (!fs::exists(file, ec)) return SocketLabels({}, config_dir, "/sys/class/tty");
    const JsonPtr json = ReadJson(file);
    if (!cJSON_IsObject(json.get())) {
        error = Support::TextFromPath(file) + " is not a JSON object of port names and labels";
        return std::nullopt;
    }
    std::map<std::string, std::string> labels;
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, json.get()) {
        // The limit counts bytes, not characters: 17 letters of two UTF-8 bytes each make 34 and
        // are refused. One bad entry rejects the whole file.
        if (!cJSON_IsString(entry) || std::string(entry->valuestring).size() > kMaxLabel) {
            error = Support::TextFromPath(file) + ": the label of \"" + entry->string +
                    "\" must be a text of at most " + std::to_string(kMaxLabel) + " bytes";
            return std::nullopt;
        }
        // A key given twice keeps its last label.
        labels[entry->string] = entry->valuestring;
    }
    return SocketLabels(std::move(labels), config_dir, "/sys/class/tty");
}

SocketLabels::SocketLabels(std::map<std::string, std::string> labels, std::string config_dir,
                           std::string sys_class_tty)
    : _labels(std::move(labels)), _configDir(std::move(config_dir)), _sysClassTty(std::move(sys_class_tty)) {}

std::string SocketLabels::LabelOf(unsigned port) const {
    // Without labels the lookup ends here, before any directory is read.
    if (_labels.empty()) return "";
    // A COM name wins over a USB path: with {"COM3": "A1", "1-2.3": "A2"}, port 3 is "A1" even
    // when its device sits at 1-2.3.
    const auto by_name = _labels.find("COM" + std::to_string(port));
    if (by_name != _labels.end()) return by_name->second;
    const std::string usb_path = UsbPathOf(port);
    if (usb_path.empty()) return "";
    const auto by_path = _labels.find(usb_path);
    return by_path == _labels.end() ? "" : by_path->second;
}

std::string SocketLabels::UsbPathOf(unsigned port) const {
    const std::string tty = TtyOf(port);
    if (tty.empty()) return "";
    std::error_code ec;
    // The tty's device is its USB interface ("1-2.3:1.0") or sits below it.
    fs::path device = fs::canonical(fs::path(_sysClassTty) / tty / "device", ec);
    if (ec) return "";
    // Climbs to the nearest directory holding bInterfaceNumber, the interface, whose parent is the
    // USB device. From .../1-2.3/1-2.3:1.0/ttyUSB0 the second step matches and gives "1-2.3". A
    // tty that is not on USB reaches the root and gives "".
    for (; device.has_relative_path(); device = device.parent_path()) {
        if (fs::exists(device / "bInterfaceNumber", ec)) return device.parent_path().filename().string();
    }
    return "";
}

std::string SocketLabels::TtyOf(unsigned port) const {
    const std::string name = "COM" + std::to_string(port);
    std::error_code ec;
    // With ec passed, a missing ports.d yields no entries instead of throwing, and the number
    // ranges below decide.
    for (const auto& entry : fs::directory_iterator(Support::PathFromText(_configDir) / "ports.d", ec)) {
        if (entry.path().extension() != ".json") continue;
        const JsonPtr json = ReadJson(entry.path());
        const cJSON* entry_name = cJSON_GetObjectItem(json.get(), "name");
        const cJSON* path = cJSON_GetObjectItem(json.get(), "path");
        if (!cJSON_IsString(entry_name) || name != entry_name->valuestring || !cJSON_IsString(path)) continue;
        // Resolves symbolic links down to the real node, whose file name is the tty. The first
        // entry with this name settles the answer: if its node is absent the result is "", without
        // trying the ranges.
        const fs::path node = fs::canonical(path->valuestring, ec);
        return ec ? "" : node.filename().string();
    }
    // COM103 becomes ttyACM3 and COM205 becomes ttyUSB5; numbers outside 100 to 299 need an entry
    // in ports.d.
    if (port >= 100 && port < 200) return "ttyACM" + std::to_string(port - 100);
    if (port >= 200 && port < 300) return "ttyUSB" + std::to_string(port - 200);
    return "";
}

}  // namespace Station
