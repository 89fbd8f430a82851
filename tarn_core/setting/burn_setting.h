// The process-wide settings: where the configuration lives, the values of
// Setting.json, the station list of Factory.json, the fixed tables derived
// from them, and the values that the package reader and the burn engine hand
// to each other.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "setting/csingleton.h"
#include "support/burn_file_item.h"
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

    void SetfactorySize(uint64_t size);
    uint64_t GetfactorySize() const { return factorySize; }

    // Values the burn jobs hand between their steps. Jobs of several ports
    // run at once, so each is kept per port (or, for the read-back list,
    // copied whole) under a lock: a job sees only what it or the controller
    // set. The partition table counts as changed until a job's check says
    // otherwise.
    bool PtableChanged(uint32_t port) const;
    void SetPtableChanged(uint32_t port, bool changed);
    bool BackupCaliCalled(uint32_t port) const;
    void SetBackupCaliCalled(uint32_t port, bool called);
    // The port's device answered the backup of "factory" with "no such
    // partition"; read by its calibration backup and write-back.
    bool DevNoFactory(uint32_t port) const;
    void SetDevNoFactory(uint32_t port, bool missing);
    std::vector<Burn::BurnFileItem> JobFileList() const;
    void SetJobFileList(const std::vector<Burn::BurnFileItem>& files);

    // Fixed tables keyed by step name or file type.
    int32_t GetTimeOut(const std::string& key) const;
    // The same as the unsigned milliseconds a request waits.
    uint32_t GetTimeOutMs(const std::string& key) const { return static_cast<uint32_t>(GetTimeOut(key)); }
    int32_t GetRetryTimes(const std::string& file_type) const;
    uint32_t GetMaxPkgLen(const std::string& file_type) const;
    size_t GetActionList(const std::string& file_type, std::vector<std::string>& actions) const;

    const std::string& SettingPath() const { return _settingPath; }
    const std::string& FactoryPath() const { return _factoryPath; }

    std::string workDir;
    std::string customVerInfo;   // "CustomVerInfo"
    std::string burnPortFilter;  // "BurnPortFilter"
    std::string checkStation;    // "CheckStation"
    std::string pkgPath;         // "PkgPath"
    uint64_t caliSize = 0;
    uint64_t factorySize = 0;
    std::string dumpSelection;

private:
    BurnSetting();
    std::string* TextValue(const std::string& key);

    std::string _settingPath;
    std::string _factoryPath;
    std::map<std::string, int32_t> _numbers;  // the numeric Setting.json keys

    mutable std::mutex _jobValuesMutex;
    std::map<uint32_t, bool> _ptableChanged;  // a port without an entry: changed
    std::map<uint32_t, bool> _backupCaliCalled;
    std::map<uint32_t, bool> _devNoFactory;
    std::vector<Burn::BurnFileItem> _jobFileList;
};

}  // namespace Setting

#define BURNSETTING (::Setting::BurnSetting::Instance())
