// The settings payload and the settings request of the JSON-message exports.
#include "api/json_settings.h"

#include <cstring>

#include "api/json_message.h"
#include "setting/burn_setting.h"

namespace Api {
namespace {

using TextSetting = std::string Setting::BurnSetting::*;

struct Reported {
    const char* key;
    TextSetting text;  // null for a number
};

// What the payload reports, in its order; "LogFileSize" and "LogFileNum"
// are not shown.
const Reported kReported[] = {
    {"AutoDL", nullptr},
    {"BackupCali", nullptr},
    {"Baud", nullptr},
    {"BurnPortFilter", &Setting::BurnSetting::burnPortFilter},
    {"CheckStation", &Setting::BurnSetting::checkStation},
    {"EraseAll", nullptr},
    {"Level", nullptr},
    {"PkgPath", &Setting::BurnSetting::pkgPath},
    {"ResetAfterBurn", nullptr},
    {"ShowLumoDumpPage", nullptr},
    {"ShutDown", nullptr},
    {"UartBurn", nullptr},
    {"UsbChargeOff", nullptr},
    {"MdlSize", nullptr},
    {"CodeSize", nullptr},
    {"SaveCali", nullptr},
    {"OverwriteCaliFile", nullptr},
    {"InsertCustomVerInfo", nullptr},
    {"MdlChangeBaud", nullptr},
    {"CustomVerInfo", &Setting::BurnSetting::customVerInfo},
    {"UILan", nullptr},
};

// What a request changes, in the order it is stored; "PkgPath" is the text.
const char* const kStored[] = {"AutoDL",           "BackupCali", "UILan",    "EraseAll",      "ResetAfterBurn",
                               "ShowLumoDumpPage", "ShutDown",   "UartBurn", "UsbChargeOff",  "PkgPath",
                               "MdlSize",          "CodeSize",   "SaveCali", "MdlChangeBaud", "OverwriteCaliFile"};

}  // namespace

void AddSettingsPayload(cJSON* reply) {
    const Setting::BurnSetting& settings = BURNSETTING;
    cJSON* payload = cJSON_AddObjectToObject(reply, "Setting");
    for (const Reported& setting : kReported) {
        if (setting.text) {
            cJSON_AddStringToObject(payload, setting.key, (settings.*setting.text).c_str());
        } else {
            AddUnsigned(payload, setting.key, static_cast<uint32_t>(settings.GetConfigValue(setting.key)));
        }
    }
}

bool StoreSettings(const cJSON* request) {
    const cJSON* values = cJSON_GetObjectItem(request, "Setting");
    if (!cJSON_GetObjectItem(request, "Data") || !values) return false;
    // A path that is not text, or a number that does not fit a setting's 32
    // bits, is refused before anything changes.
    const cJSON* pkg_path = cJSON_GetObjectItem(values, "PkgPath");
    if (pkg_path && !cJSON_IsString(pkg_path)) return false;
    for (const char* key : kStored) {
        const cJSON* value = cJSON_GetObjectItem(values, key);
        if (value && std::strcmp(key, "PkgPath") != 0 && !FieldValue(value, 32)) return false;
    }

    Setting::BurnSetting& settings = BURNSETTING;
    for (const char* key : kStored) {
        const cJSON* value = cJSON_GetObjectItem(values, key);
        if (!value) return false;
        if (std::strcmp(key, "PkgPath") == 0) {
            settings.pkgPath = value->valuestring;
        } else {
            // Read as the unsigned value the settings payload prints, kept as its 32 bits.
            settings.SetConfigValue(key, static_cast<int32_t>(static_cast<uint32_t>(*FieldValue(value, 32))));
        }
    }
    // A file that cannot be written is logged by SaveConfig; the request itself was good.
    static_cast<void>(settings.SaveConfig());
    return true;
}

}  // namespace Api
