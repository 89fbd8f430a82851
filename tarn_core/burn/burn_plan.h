// SPDX-License-Identifier: Apache-2.0
// Everything a burn needs to know, fixed when the burn starts: the values
// of the settings that steer it, the sizes the package declared, the burn
// list, and the steps and packet lengths of each entry type as the settings
// shape them (the fixed tables are burn_steps.h). The controller makes one
// per start; managers, jobs, actions and the command layer only read it, so
// a job never sees a value change under it and jobs of several ports share
// it freely.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "burn/burn_file_item.h"
#include "burn/burn_steps.h"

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

// Asked on a job's thread once the device's UID is read, before anything is
// written to it: image holds the template of the identity partition and
// receives the device's own, of the same size; false refuses the device,
// with refusal saying why.
using IdentitySource =
    std::function<bool(int port, const std::string& uid, std::vector<uint8_t>& image, std::string& refusal)>;

// Which partition each device gets an identity image of ("CODE" member of
// that partition id), and who gives it; no partition: none.
struct IdentityPlan {
    std::string partition;
    IdentitySource source;

    // Whether entry writes the identity partition.
    bool Writes(const BurnFileItem& entry) const {
        return !partition.empty() && entry.type == EntryType::Code && entry.part_id == partition;
    }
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
    IdentityPlan identity;

    // The steps of an entry type, in order; empty for an unknown type.
    const std::vector<Step>& Steps(EntryType type) const { return steps[static_cast<size_t>(type)]; }
    // Data bytes per packet of an entry type.
    uint32_t ChunkSize(EntryType type) const;

    std::array<std::vector<Step>, static_cast<size_t>(EntryType::Unknown) + 1> steps;
};

// The plan of settings, sizes and burn list, with the step lists in place.
std::shared_ptr<const BurnPlan> MakeBurnPlan(PlanSettings settings, uint64_t caliSize, uint64_t factorySize,
                                             std::vector<BurnFileItem> files, IdentityPlan identity = {});

}  // namespace Burn
