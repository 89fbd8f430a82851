// SPDX-License-Identifier: Apache-2.0
// The process-wide settings: where the configuration lives, the values of
// Setting.json and the station list of Factory.json. A burn reads them once,
// into its plan, when it starts.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "setting/csingleton.h"
#include "support/error.h"

namespace Setting {

class BurnSetting : public CSingleton<BurnSetting> {
    friend class CSingleton<BurnSetting>;

public:
    [[nodiscard]] Errors::ErrorPtr SetConfigPath(const std::string& path, const std::string& sub_dir);
    // Throws std::invalid_argument / std::out_of_range for a numeric value that
    // is not a 32-bit decimal number; keys visited before it keep their values.
    [[nodiscard]] Errors::ErrorPtr LoadConfig();
    [[nodiscard]] Errors::ErrorPtr SaveConfig();
    int32_t GetConfigValue(const std::string& key) const;
    void SetConfigValue(std::string key, int32_t value);
    [[nodiscard]] bool LoadFactory(std::vector<std::string>& stations) const;

    const std::string& SettingPath() const { return _settingPath; }
    const std::string& FactoryPath() const { return _factoryPath; }

    std::string workDir;
    std::string customVerInfo;   // "CustomVerInfo"
    std::string burnPortFilter;  // "BurnPortFilter"
    std::string checkStation;    // "CheckStation"
    std::string pkgPath;         // "PkgPath"
    std::string dumpSelection;   // the read-back list of the direct exports' package load

private:
    BurnSetting();
    std::string* TextValue(const std::string& key);

    std::string _settingPath;
    std::string _factoryPath;
    mutable std::mutex _numbersMutex;
    std::map<std::string, int32_t> _numbers;  // the numeric Setting.json keys, under _numbersMutex
};

}  // namespace Setting

#define BURNSETTING (::Setting::BurnSetting::Instance())
