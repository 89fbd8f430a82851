// SPDX-License-Identifier: Apache-2.0
// Setting.json / Factory.json reading and writing, and the numeric look-ups.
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

// Order in which LoadConfig visits the keys.
const char* const kLoadOrder[] = {
    "AutoDL",           "BackupCali",    "OverwriteCaliFile", "Baud",         "BurnPortFilter", "CheckStation",
    "EraseAll",         "Level",         "LogFileSize",       "LogFileNum",   "PkgPath",        "ResetAfterBurn",
    "ShowLumoDumpPage", "ShutDown",      "UartBurn",          "UsbChargeOff", "MdlSize",        "CodeSize",
    "SaveCali",         "MdlChangeBaud", "CustomVerInfo",     "UILan"};

// Order in which SaveConfig writes them.
const char* const kSaveOrder[] = {"AutoDL",
                                  "BackupCali",
                                  "Baud",
                                  "BurnPortFilter",
                                  "CheckStation",
                                  "EraseAll",
                                  "Level",
                                  "LogFileSize",
                                  "LogFileNum",
                                  "PkgPath",
                                  "ResetAfterBurn",
                                  "ShowLumoDumpPage",
                                  "ShutDown",
                                  "UartBurn",
                                  "UsbChargeOff",
                                  "MdlSize",
                                  "CodeSize",
                                  "SaveCali",
                                  "OverwriteCaliFile",
                                  "InsertCustomVerInfo",
                                  "CustomVerInfo",
                                  "MdlChangeBaud",
                                  "UILan"};

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

}  // namespace

BurnSetting::BurnSetting() {
    workDir = Support::TextFromPath(fs::current_path());
    _settingPath = workDir + "/Setting.json";
    _factoryPath = workDir + "/Factory.json";
    for (const char* key : {"AutoDL", "BackupCali", "OverwriteCaliFile", "Baud", "EraseAll", "Level", "LogFileSize",
                            "LogFileNum", "ResetAfterBurn", "ShowLumoDumpPage", "ShutDown", "UartBurn", "UsbChargeOff",
                            "MdlSize", "CodeSize", "SaveCali", "MdlChangeBaud", "InsertCustomVerInfo", "UILan"}) {
        _numbers[key] = 0;
    }
    _numbers["LogFileSize"] = 50;
    _numbers["LogFileNum"] = 5;
}

std::string* BurnSetting::TextValue(const std::string& key) {
    if (key == "BurnPortFilter") return &burnPortFilter;
    if (key == "CheckStation") return &checkStation;
    if (key == "PkgPath") return &pkgPath;
    if (key == "CustomVerInfo") return &customVerInfo;
    return nullptr;
}

Errors::ErrorPtr BurnSetting::SetConfigPath(const std::string& path, const std::string& sub_dir) {
    workDir = Support::TextFromPath(Support::PathFromText(path).parent_path());
    // A bare file name lies in the current directory, not at the root.
    if (workDir.empty()) workDir = ".";
    _settingPath = workDir + "/Setting.json";
    _factoryPath = workDir + "/Factory.json";
    workDir = workDir + "/" + sub_dir;
    return nullptr;
}

Errors::ErrorPtr BurnSetting::LoadConfig() {
    std::string text;
    const Support::FileCheck kind = Support::ReadRegularFile(Support::PathFromText(_settingPath), text);
    if (kind == Support::FileCheck::kNotRegular) {
        return Errors::MakeError("[LoadConfig] Not a regular file:" + _settingPath);
    }
    if (kind == Support::FileCheck::kCannotOpen) {
        return Errors::MakeError("[LoadConfig] Failed to open file:" + _settingPath);
    }
    // Settings that are not objects of values must not load as "nothing to change".
    JsonPtr root(cJSON_Parse(text.c_str()), cJSON_Delete);
    if (!cJSON_IsObject(root.get())) {
        return Errors::MakeError("[LoadConfig] Failed to parse setting.json::" + _settingPath);
    }
    const cJSON* setting = cJSON_GetObjectItem(root.get(), "Setting");
    if (setting && !cJSON_IsObject(setting)) {
        return Errors::MakeError("[LoadConfig] \"Setting\" is not an object:" + _settingPath);
    }
    if (!setting) return nullptr;

    for (const char* key : kLoadOrder) {
        const cJSON* item = cJSON_GetObjectItem(setting, key);
        if (!item) continue;
        if (!cJSON_IsString(item)) {
            SPDLOG_WARN("[LoadConfig] {} is not a string, value left unchanged", key);
            continue;
        }
        if (std::string* target = TextValue(key)) {
            *target = item->valuestring;
        } else {
            const int32_t number = Tools::ParseInt32OrThrow(item->valuestring);
            std::lock_guard<std::mutex> lock(_numbersMutex);
            _numbers[key] = number;
        }
    }
    return nullptr;
}

Errors::ErrorPtr BurnSetting::SaveConfig() {
    JsonPtr root(cJSON_CreateObject(), cJSON_Delete);
    cJSON* setting = cJSON_AddObjectToObject(root.get(), "Setting");
    for (const char* key : kSaveOrder) {
        std::string* text = TextValue(key);
        std::string value = text ? *text : std::to_string(GetConfigValue(key));
        cJSON_AddStringToObject(setting, key, value.c_str());
    }
    std::unique_ptr<char, decltype(&cJSON_free)> printed(cJSON_Print(root.get()), cJSON_free);

    std::ofstream out(Support::PathFromText(_settingPath), std::ios::binary | std::ios::trunc);
    if (!out || !(out << printed.get()) || !out.flush()) {
        SPDLOG_ERROR("[SaveConfig] Failed to save setting.json: {} ", _settingPath);
        return Errors::MakeError("[SaveConfig] Failed to save setting.json:" + _settingPath);
    }
    return nullptr;
}

int32_t BurnSetting::GetConfigValue(const std::string& key) const {
    std::lock_guard<std::mutex> lock(_numbersMutex);
    auto it = _numbers.find(key);
    return it == _numbers.end() ? 0 : it->second;
}

void BurnSetting::SetConfigValue(std::string key, int32_t value) {
    std::lock_guard<std::mutex> lock(_numbersMutex);
    auto it = _numbers.find(key);
    if (it != _numbers.end()) it->second = value;
}

bool BurnSetting::LoadFactory(std::vector<std::string>& stations) const {
    stations.clear();
    std::string text;
    const Support::FileCheck kind = Support::ReadRegularFile(Support::PathFromText(_factoryPath), text);
    if (kind == Support::FileCheck::kNotRegular) {
        SPDLOG_ERROR("[LoadFactory] Factory.json is not a regular file: {}", _factoryPath);
        return false;
    }
    if (kind == Support::FileCheck::kCannotOpen) {
        SPDLOG_ERROR("[LoadFactory] Failed to open Factory.json: {} ", _factoryPath);
        return false;
    }
    JsonPtr root(cJSON_Parse(text.c_str()), cJSON_Delete);
    if (!root) {
        SPDLOG_ERROR("[LoadFactory] Failed to parse Factory.json: {} root ", _factoryPath);
        return false;
    }
    const cJSON* list = cJSON_GetObjectItem(root.get(), "station");
    if (!cJSON_IsArray(list)) {
        SPDLOG_ERROR("[LoadFactory] Failed to parse Factory.json: {} station", _factoryPath);
        return false;
    }
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, list) {
        if (cJSON_IsString(element)) stations.emplace_back(element->valuestring);
    }
    return true;
}

}  // namespace Setting
