// The fixed tables: step time-outs, handshake retries, packet data lengths and
// the actions that burn one member of each file type.
#include <spdlog/spdlog.h>

#include <map>

#include "setting/burn_setting.h"

namespace Setting {

// Answers a burn's questions by name: a step's time-out, and a file type's retries, packet length
// and ordered actions. Names match exactly, including case, and an unlisted one is no error: it
// gets 1000, 3 retries, length 256 or an empty action list. Some packet lengths and one MDL action
// depend on configured values, so they can differ between setups.
int32_t BurnSetting::GetTimeOut(const std::string& key) const {
    // Never destroyed: a job still running while the process exits reads it.
    static const auto* timeouts = new std::map<std::string, int32_t>{
        {"HandshakeROM", 8},     {"HandshakeMDL", 30000}, {"PowerOff", 30000},  {"ReadUID", 30000},
        {"CheckPtable", 30000},  {"Connect", 3000},       {"StartDump", 3000},  {"EndedDump", 3000},
        {"StartBackup", 3000},   {"EndedBackup", 3000},   {"ChangeBaud", 1000}, {"Erase", 60000},
        {"UpdatePtable", 60000}, {"StartBurn", 60000},    {"EndedBurn", 60000}, {"MidstBurn", 60000},
        {"MidstDump", 60000},    {"MidstBackup", 60000},  {"Reset", 0},         {"LaunchPatch", 10000},
        {"LaunchMDL", 10000},
    };
    // Stands for keys without an entry: "Download32" is not listed and gets 1000, while "Reset" is
    // listed and gets its 0.
    int32_t timeout = 1000;
    auto it = timeouts->find(key);
    if (it != timeouts->end()) timeout = it->second;
    SPDLOG_CRITICAL("key={},timeout={}", key, timeout);
    return timeout;
}

int32_t BurnSetting::GetRetryTimes(const std::string& file_type) const {
    int32_t retries = file_type == "INIT" ? 0 : 3;
    SPDLOG_CRITICAL("key={},retryTime={}", file_type, retries);
    return retries;
}

uint32_t BurnSetting::GetMaxPkgLen(const std::string& file_type) const {
    if (file_type == "PATCH") return 70;
    if (file_type == "MDL") return 50;
    // Read from the settings at each call; the 256 below is for unnamed types and does not replace
    // a configured number.
    if (file_type == "DL") return static_cast<uint32_t>(GetConfigValue("MdlSize"));
    if (file_type == "CODE" || file_type == "FS" || file_type == "DUMPFLASH") {
        return static_cast<uint32_t>(GetConfigValue("CodeSize"));
    }
    return 256;
}

size_t BurnSetting::GetActionList(const std::string& file_type, std::vector<std::string>& actions) const {
    // Drops what the caller's vector held, so an unknown type returns 0 with an empty list instead
    // of old actions.
    actions.clear();
    if (file_type == "INIT") {
        actions = {"HandshakeROM"};
    } else if (file_type == "PATCH") {
        actions = {"Download32", "LaunchPatch"};
    } else if (file_type == "MDL") {
        actions = {"Download32", "LaunchMDL", "HandshakeMDL"};
        // MDL has three actions, or four when the setting is exactly 1; the baud change comes
        // last, after the handshake.
        if (GetConfigValue("MdlChangeBaud") == 1) actions.push_back("ChangeBaud");
    } else if (file_type == "CODE") {
        actions = {"Download64"};
    } else if (file_type == "DUMPFLASH") {
        actions = {"DumpFlash"};
    } else if (file_type == "RESET") {
        actions = {"Reset"};
    } else if (file_type == "SYSOFF") {
        actions = {"Sysoff"};
    } else if (file_type == "ERASE") {
        actions = {"Erase"};
    } else if (file_type == "DL") {
        // Here ChangeBaud is a fixed step, whatever MdlChangeBaud says.
        actions = {"Download32",  "LaunchMDL",  "HandshakeMDL", "ReadUID",
                   "CheckPtable", "ChangeBaud", "DumpFlash",    "UpdatePtable"};
    } else if (file_type == "EIP") {
        actions = {"Download32"};
    } else if (file_type == "FS") {
        actions = {"DownloadFS"};
    } else if (file_type == "ERASEPART") {
        actions = {"ErasePart"};
    }
    return actions.size();
}

}  // namespace Setting
