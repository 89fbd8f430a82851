// SPDX-License-Identifier: Apache-2.0
// Setting.json / Factory.json reading and writing.
#include "setting/burn_setting.h"

#include <cjson/cJSON.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "support/parse_int.h"
#include "support/path_text.h"
#include "support/regular_file.h"

namespace fs = std::filesystem;

namespace Setting {
namespace {

// Order in which SaveConfig writes them.
const Key kSaveOrder[] = {Key::AutoDL,
                          Key::BackupCali,
                          Key::Baud,
                          Key::BurnPortFilter,
                          Key::CheckStation,
                          Key::EraseAll,
                          Key::Level,
                          Key::LogFileSize,
                          Key::LogFileNum,
                          Key::PkgPath,
                          Key::ResetAfterBurn,
                          Key::ShowLumoDumpPage,
                          Key::ShutDown,
                          Key::UartBurn,
                          Key::UsbChargeOff,
                          Key::MdlSize,
                          Key::CodeSize,
                          Key::SaveCali,
                          Key::OverwriteCaliFile,
                          Key::InsertCustomVerInfo,
                          Key::CustomVerInfo,
                          Key::MdlChangeBaud,
                          Key::UILan};

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

}  // namespace

// Holds the settings in memory and carries them to and from JSON files. LoadConfig checks the
// file, then stores each value it accepts through Update; SaveConfig writes a copy taken by Get;
// Stations reads the station list afresh on each call and keeps nothing. Get copies under the
// mutex, so callers work on their own values. Until SetConfigPath is called, both directories are
// the current directory as it was at construction; _workDir copies _configDir and so relies on
// being declared after it.
BurnSetting::BurnSetting() : _configDir(Support::TextFromPath(fs::current_path())), _workDir(_configDir) {}

// The last component of path is dropped: "conf/Setting.json" with "tmp" gives "conf" and
// "conf/tmp".
void BurnSetting::SetConfigPath(const std::string& path, const std::string& sub_dir) {
    _configDir = Support::TextFromPath(Support::PathFromText(path).parent_path());
    // A bare file name lies in the current directory, not at the root.
    if (_configDir.empty()) _configDir = ".";
    _workDir = _configDir + "/" + sub_dir;
}

// Every failure return comes before the first Update, so it leaves the settings as they were; a
// key missing from the file keeps its value too.
Errors::Failure BurnSetting::LoadConfig() {
    const std::string path = SettingPath();
    std::string text;
    const Support::FileCheck kind = Support::ReadRegularFile(Support::PathFromText(path), text);
    if (kind == Support::FileCheck::kNotRegular) {
        return Errors::Failure("[LoadConfig] Not a regular file:" + path);
    }
    if (kind == Support::FileCheck::kCannotOpen) {
        return Errors::Failure("[LoadConfig] Failed to open file:" + path);
    }
    // Settings that are not objects of values must not load as "nothing to change".
    JsonPtr root(cJSON_Parse(text.c_str()), cJSON_Delete);
    // A failed parse gives a null root, for which cJSON_IsObject also answers false.
    if (!cJSON_IsObject(root.get())) {
        return Errors::Failure("[LoadConfig] Failed to parse setting.json::" + path);
    }
    const cJSON* setting = cJSON_GetObjectItem(root.get(), "Setting");
    if (setting && !cJSON_IsObject(setting)) {
        return Errors::Failure("[LoadConfig] \"Setting\" is not an object:" + path);
    }
    if (!setting) return {};

    // Walks the keys by number, which needs them to run from 0 to kLastKey without gaps.
    for (int index = 0; index <= static_cast<int>(kLastKey); ++index) {
        const KeyEntry& entry = EntryOf(static_cast<Key>(index));
        if (!entry.loaded) continue;
        const cJSON* item = cJSON_GetObjectItem(setting, entry.name);
        if (!item) continue;
        // Numbers must come as strings, as SaveConfig writes them: "921600" is parsed, a bare
        // 921600 is passed over with a warning.
        if (!cJSON_IsString(item)) {
            SPDLOG_WARN("[LoadConfig] {} is not a string, value left unchanged", entry.name);
            continue;
        }
        // A loaded entry names a text member or a number member; a null text pointer selects the
        // number.
        if (entry.text) {
            Update([&](Values& values) { values.*entry.text = item->valuestring; });
        } else {
            // Parsed before Update, so when parsing throws this value stays, while keys handled
            // earlier keep what they were given.
            const int32_t number = Tools::ParseInt32OrThrow(item->valuestring);
            Update([&](Values& values) { values.*entry.number = number; });
        }
    }
    return {};
}

Errors::Failure BurnSetting::SaveConfig() const {
    // One copy serves the whole file, so a change made by another thread during the save cannot
    // mix old and new values.
    const Values values = Get();
    const std::string path = SettingPath();
    JsonPtr root(cJSON_CreateObject(), cJSON_Delete);
    cJSON* setting = cJSON_AddObjectToObject(root.get(), "Setting");
    for (const Key key : kSaveOrder) cJSON_AddStringToObject(setting, EntryOf(key).name, TextOf(values, key).c_str());
    std::unique_ptr<char, decltype(&cJSON_free)> printed(cJSON_Print(root.get()), cJSON_free);

    std::ofstream out(Support::PathFromText(path), std::ios::binary | std::ios::trunc);
    // The flush is part of the test because a full disk may show only when the buffered bytes go
    // out.
    if (!out || !(out << printed.get()) || !out.flush()) {
        SPDLOG_ERROR("[SaveConfig] Failed to save setting.json: {} ", path);
        return Errors::Failure("[SaveConfig] Failed to save setting.json:" + path);
    }
    return {};
}

std::vector<std::string> BurnSetting::Stations() const {
    std::vector<std::string> stations;
    // A failed load leaves the list empty, since LoadFactory clears it first; the reason goes to
    // the log.
    static_cast<void>(LoadFactory(stations));
    return stations;
}

Values BurnSetting::Get() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _values;
}

bool BurnSetting::LoadFactory(std::vector<std::string>& stations) const {
    stations.clear();
    const std::string path = FactoryPath();
    std::string text;
    const Support::FileCheck kind = Support::ReadRegularFile(Support::PathFromText(path), text);
    if (kind == Support::FileCheck::kNotRegular) {
        SPDLOG_ERROR("[LoadFactory] Factory.json is not a regular file: {}", path);
        return false;
    }
    if (kind == Support::FileCheck::kCannotOpen) {
        SPDLOG_ERROR("[LoadFactory] Failed to open Factory.json: {} ", path);
        return false;
    }
    JsonPtr root(cJSON_Parse(text.c_str()), cJSON_Delete);
    if (!root) {
        SPDLOG_ERROR("[LoadFactory] Failed to parse Factory.json: {} root ", path);
        return false;
    }
    const cJSON* list = cJSON_GetObjectItem(root.get(), "station");
    // Also catches a missing "station", as cJSON_IsArray answers false for null.
    if (!cJSON_IsArray(list)) {
        SPDLOG_ERROR("[LoadFactory] Failed to parse Factory.json: {} station", path);
        return false;
    }
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, list) {
        // Other elements are skipped: ["A", 3, "B"] gives A and B.
        if (cJSON_IsString(element)) stations.emplace_back(element->valuestring);
    }
    return true;
}

}  // namespace Setting
