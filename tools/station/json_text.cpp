// SPDX-License-Identifier: Apache-2.0
#include "json_text.h"

#include "support/utf8.h"

namespace Station {

std::string JsonText(const cJSON* object) {
    char* text = cJSON_PrintUnformatted(object);
    std::string out = Support::EscapedUtf8(text);
    // The printed text is cJSON's allocation; out no longer needs it by now.
    cJSON_free(text);
    return out;
}

}  // namespace Station
