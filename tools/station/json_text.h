// SPDX-License-Identifier: Apache-2.0
// The station's JSON output: every object it writes goes out through here,
// so that a device's, a package's or a file's bytes can never make it
// invalid JSON.
#pragma once

#include <cjson/cJSON.h>

#include <string>

namespace Station {

// object printed compactly on one line, bytes that are not UTF-8 escaped
// as Support::EscapedUtf8 does.
std::string JsonText(const cJSON* object);

}  // namespace Station
