// SPDX-License-Identifier: Apache-2.0
// Everything a burn needs to know, fixed when the burn starts: the values
// of the settings that steer it, the sizes the package declared, the burn
// list, and the steps of each entry type with their time-outs, retries and
// packet lengths. The controller makes one per start; managers, jobs,
// actions and the command layer only read it, so a job never sees a value
// change under it and jobs of several ports share it freely.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "burn/burn_file_item.h"

namespace Burn {

// The settings values a burn reads ("Baud", "EraseAll", ...).
struct PlanSettings {
    std::string workDir;
    std::string portFilter;    // "BurnPortFilter"
    std::string checkStation;  // "CheckStation"
    int baud = 0;
    bool uartBurn = false;
    bool autoDownload = false;  // "AutoDL"
    bool eraseAll = false;
    bool backupCali = false;
    bool saveCali = false;
    bool overwriteCaliFile = false;
    bool usbChargeOff = false;
    bool mdlChangeBaud = false;
    uint32_t codeSize = 0;  // "CodeSize": data bytes per packet of flash images
    uint32_t mdlSize = 0;   // "MdlSize": ... of the downloader
};

struct BurnPlan {
    PlanSettings settings;
    // Partition sizes the loaded package declared; 0 when it has none.
    uint64_t caliSize = 0;
    uint64_t factorySize = 0;
    // The entries every job works through, and the partitions its "DumpFlash"
    // step reads back ("DUMPFLASH" entries of the burn list).
    std::vector<BurnFileItem> work;
    std::vector<BurnFileItem> readBack;

    // The steps of an entry type, in order; empty for an unknown type.
    const std::vector<std::string>& Steps(const std::string& type) const;
    // A step's time-out in milliseconds (0: the request is only sent).
    uint32_t TimeoutMs(const std::string& step) const;
    // Handshake attempts of an entry type (0: until answered or stopped).
    int32_t Retries(const std::string& type) const;
    // Data bytes per packet of an entry type.
    uint32_t ChunkSize(const std::string& type) const;

    std::map<std::string, std::vector<std::string>> steps;
};

// The plan of settings, sizes and burn list, with the step lists in place.
std::shared_ptr<const BurnPlan> MakeBurnPlan(PlanSettings settings, uint64_t caliSize, uint64_t factorySize,
                                             std::vector<BurnFileItem> files);

}  // namespace Burn
