// SPDX-License-Identifier: Apache-2.0
// The settings as the JSON-message exports show and change them.
#pragma once

#include <cjson/cJSON.h>

#include "setting/burn_setting.h"

namespace Api {

// Adds the member "Setting" with the reported settings, in their order.
void AddSettingsPayload(cJSON* reply, const Setting::Values& settings);

// Stores the settings of a request's "Setting" object one key after the
// other, in the fixed order, until a key is missing. False when the request
// lacks "Data", "Setting" or a key, or carries "PkgPath" as anything but
// text; in that last case nothing is stored. Values stored before a missing
// key stay in memory; Setting.json is written only when every key was there.
bool StoreSettings(const cJSON* request, Setting::BurnSetting& settings);

}  // namespace Api
