// SPDX-License-Identifier: Apache-2.0
// The settings of one controller: where the configuration lives, the values
// of Setting.json as a typed value and the station list of Factory.json. A
// burn reads the values once, into its plan, when it starts.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "setting/setting_keys.h"
#include "support/failure.h"

namespace Setting {

// Safe to use from several threads: every call takes the values whole.
class BurnSetting {
public:
    // The configuration is the current directory until SetConfigPath names one.
    BurnSetting();

    // The configuration is the directory of path (a program's path); the work
    // directory is sub_dir below it.
    void SetConfigPath(const std::string& path, const std::string& sub_dir);
    // Throws std::invalid_argument / std::out_of_range for a numeric value that
    // is not a 32-bit decimal number; keys visited before it keep their values.
    [[nodiscard]] Errors::Failure LoadConfig();
    [[nodiscard]] Errors::Failure SaveConfig() const;
    [[nodiscard]] bool LoadFactory(std::vector<std::string>& stations) const;
    // The stations of Factory.json; none when it is missing or broken (logged).
    std::vector<std::string> Stations() const;

    Values Get() const;
    template <typename Change>
    void Update(Change change) {
        std::lock_guard<std::mutex> lock(_mutex);
        change(_values);
    }

    const std::string& ConfigDir() const { return _configDir; }
    const std::string& WorkDir() const { return _workDir; }
    std::string SettingPath() const { return _configDir + "/Setting.json"; }
    std::string FactoryPath() const { return _configDir + "/Factory.json"; }

private:
    std::string _configDir;
    std::string _workDir;
    mutable std::mutex _mutex;
    Values _values;  // under _mutex
};

}  // namespace Setting
