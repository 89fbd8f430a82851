// SPDX-License-Identifier: Apache-2.0
// The settings payload and the settings request of the JSON-message exports.
#include "api/json_settings.h"

#include <cstring>

#include "api/json_message.h"
#include "setting/burn_setting.h"

namespace Api {
namespace {

using Setting::Key;

// What the payload reports, in its order; "LogFileSize" and "LogFileNum"
// are not shown.
const Key kReported[] = {Key::AutoDL,
                         Key::BackupCali,
                         Key::Baud,
                         Key::BurnPortFilter,
                         Key::CheckStation,
                         Key::EraseAll,
                         Key::Level,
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
                         Key::MdlChangeBaud,
                         Key::CustomVerInfo,
                         Key::UILan};

// What a request changes, in the order it is stored.
const Key kStored[] = {
    Key::AutoDL,           Key::BackupCali, Key::UILan,    Key::EraseAll,      Key::ResetAfterBurn,
    Key::ShowLumoDumpPage, Key::ShutDown,   Key::UartBurn, Key::UsbChargeOff,  Key::PkgPath,
    Key::MdlSize,          Key::CodeSize,   Key::SaveCali, Key::MdlChangeBaud, Key::OverwriteCaliFile};

}  // namespace

void AddSettingsPayload(cJSON* reply, const Setting::Values& settings) {
    cJSON* payload = cJSON_AddObjectToObject(reply, "Setting");
    for (const Key key : kReported) {
        const Setting::KeyEntry& entry = Setting::EntryOf(key);
        if (entry.text) {
            cJSON_AddStringToObject(payload, entry.name, (settings.*entry.text).c_str());
        } else {
            AddUnsigned(payload, entry.name, static_cast<uint32_t>(settings.*entry.number));
        }
    }
}

bool StoreSettings(const cJSON* request, Setting::BurnSetting& settings) {
    const cJSON* values = cJSON_GetObjectItem(request, "Setting");
    if (!cJSON_GetObjectItem(request, "Data") || !values) return false;
    // A path that is not text, or a number that does not fit a setting's 32
    // bits, is refused before anything changes.
    const cJSON* pkg_path = cJSON_GetObjectItem(values, "PkgPath");
    if (pkg_path && !cJSON_IsString(pkg_path)) return false;
    for (const Key key : kStored) {
        const Setting::KeyEntry& entry = Setting::EntryOf(key);
        const cJSON* value = cJSON_GetObjectItem(values, entry.name);
        if (value && entry.number && !FieldValue(value, 32)) return false;
    }

    for (const Key key : kStored) {
        const Setting::KeyEntry& entry = Setting::EntryOf(key);
        const cJSON* value = cJSON_GetObjectItem(values, entry.name);
        if (!value) return false;
        settings.Update([&](Setting::Values& stored) {
            if (entry.text) {
                stored.*entry.text = value->valuestring;
            } else {
                // Read as the unsigned value the settings payload prints, kept as its 32 bits.
                stored.*entry.number = static_cast<int32_t>(static_cast<uint32_t>(*FieldValue(value, 32)));
            }
        });
    }
    // A file that cannot be written is logged by SaveConfig; the request itself was good.
    static_cast<void>(settings.SaveConfig());
    return true;
}

}  // namespace Api
