// SPDX-License-Identifier: Apache-2.0
// The fixed tables of a burn (step time-outs, handshake retries, packet data
// lengths) and the step list of each entry type.
#include "burn/burn_plan.h"

namespace Burn {
namespace {

// The downloader's steps that come before its additions below.
constexpr size_t kDownloaderHead = 5;

std::map<std::string, std::vector<std::string>> StepTable(const PlanSettings& settings) {
    std::vector<std::string> mdl = {"Download32", "LaunchMDL", "HandshakeMDL"};
    if (settings.mdlChangeBaud) mdl.push_back("ChangeBaud");
    // The downloader entry also saves calibration, erases, powers off USB
    // charging and sends the SSP record, as the settings ask, after its
    // first five steps and before its baud change and read-backs.
    std::vector<std::string> dl = {"Download32",  "LaunchMDL",  "HandshakeMDL", "ReadUID",
                                   "CheckPtable", "ChangeBaud", "DumpFlash",    "UpdatePtable"};
    std::vector<std::string> added;
    if (settings.backupCali) added.push_back("BackupCali");
    if (settings.eraseAll) added.push_back("Erase");
    if (settings.usbChargeOff) added.push_back("PowerOff");
    added.push_back("SendSsp");
    dl.insert(dl.begin() + kDownloaderHead, added.begin(), added.end());
    return {
        {"INIT", {"HandshakeROM"}},
        {"PATCH", {"Download32", "LaunchPatch"}},
        {"MDL", std::move(mdl)},
        {"CODE", {"Download64"}},
        {"DUMPFLASH", {"DumpFlash"}},
        {"RESET", {"Reset"}},
        {"SYSOFF", {"Sysoff"}},
        {"ERASE", {"Erase"}},
        {"DL", std::move(dl)},
        {"EIP", {"Download32"}},
        {"FS", {"DownloadFS"}},
        {"ERASEPART", {"ErasePart"}},
    };
}

}  // namespace

const std::vector<std::string>& BurnPlan::Steps(const std::string& type) const {
    static const std::vector<std::string> none;
    const auto it = steps.find(type);
    return it == steps.end() ? none : it->second;
}

uint32_t BurnPlan::TimeoutMs(const std::string& step) const {
    // Never destroyed: a job still running while the process exits reads it.
    static const auto* timeouts = new std::map<std::string, uint32_t>{
        {"HandshakeROM", 8},     {"HandshakeMDL", 30000}, {"PowerOff", 30000},  {"ReadUID", 30000},
        {"CheckPtable", 30000},  {"Connect", 3000},       {"StartDump", 3000},  {"EndedDump", 3000},
        {"StartBackup", 3000},   {"EndedBackup", 3000},   {"ChangeBaud", 1000}, {"Erase", 60000},
        {"UpdatePtable", 60000}, {"StartBurn", 60000},    {"EndedBurn", 60000}, {"MidstBurn", 60000},
        {"MidstDump", 60000},    {"MidstBackup", 60000},  {"Reset", 0},         {"LaunchPatch", 10000},
        {"LaunchMDL", 10000},
    };
    const auto it = timeouts->find(step);
    return it == timeouts->end() ? 1000 : it->second;
}

int32_t BurnPlan::Retries(const std::string& type) const { return type == "INIT" ? 0 : 3; }

uint32_t BurnPlan::ChunkSize(const std::string& type) const {
    if (type == "PATCH") return 70;
    if (type == "MDL") return 50;
    if (type == "DL") return settings.mdlSize;
    if (type == "CODE" || type == "FS" || type == "DUMPFLASH") return settings.codeSize;
    return 256;
}

std::shared_ptr<const BurnPlan> MakeBurnPlan(PlanSettings settings, uint64_t caliSize, uint64_t factorySize,
                                             std::vector<BurnFileItem> files) {
    auto plan = std::make_shared<BurnPlan>();
    plan->steps = StepTable(settings);
    plan->settings = std::move(settings);
    plan->caliSize = caliSize;
    plan->factorySize = factorySize;
    for (BurnFileItem& file : files) (file.type == "DUMPFLASH" ? plan->readBack : plan->work).push_back(file);
    return plan;
}

}  // namespace Burn
