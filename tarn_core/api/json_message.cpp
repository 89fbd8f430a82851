// SPDX-License-Identifier: Apache-2.0
// The reply shapes and request look-ups shared by the JSON-message exports.
#include "api/json_message.h"

#include <cmath>
#include <cstdint>

#include "api/last_failure.h"
#include "support/path_text.h"
#include "support/utf8.h"

namespace Api {

const char kInvalidMessage[] = "Invalid message: can't be parsed! ";
const char kInvalidErrorValue[] = "Invalid error_value: can't be parsed! ";

// A request that is not UTF-8 is refused whole: its texts would end up in
// Setting.json and in the front end's replies.
JsonPtr ParseRequest(const char* request) {
    if (request == nullptr || !Support::IsValidUtf8(request)) return JsonPtr(nullptr, cJSON_Delete);
    return JsonPtr(cJSON_Parse(request), cJSON_Delete);
}

void ReplyObject(char** reply, const cJSON* object) { *reply = cJSON_PrintUnformatted(object); }

void ReplyError(char** reply, const std::string& text) {
    JsonPtr root(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(root.get(), "Error", text.c_str());
    ReplyObject(reply, root.get());
}

void ReplyFailure(char** reply, const char* entry, Errors::Failure failure) {
    const std::string message = failure.Message();
    const std::string text = RecordFailure(entry, std::move(failure));
    JsonPtr root(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(root.get(), "Error", message.c_str());
    cJSON_AddStringToObject(root.get(), "ErrorText", text.c_str());
    ReplyObject(reply, root.get());
}

JsonPtr DataReply(const char* data) {
    JsonPtr root(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(root.get(), "Error", "");
    cJSON_AddStringToObject(root.get(), "Data", data);
    return root;
}

const char* TextMember(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItem(object, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

std::optional<uint64_t> FieldValue(const cJSON* item, unsigned bits) {
    // cJSON keeps a number as a double; valueint of another kind is 0.
    if (!cJSON_IsNumber(item)) return static_cast<uint64_t>(int64_t{item ? item->valueint : 0});
    const double value = item->valuedouble;
    const double limit = std::ldexp(1.0, static_cast<int>(bits));
    if (!(value >= INT32_MIN && value < limit) || value != std::floor(value)) return std::nullopt;
    if (value < 0) return static_cast<uint64_t>(static_cast<int64_t>(value));
    return static_cast<uint64_t>(value);
}

std::string PathTextOfJson(const char* utf8) { return Support::TextFromPath(Support::PathFromUtf8(utf8)); }

std::string JsonOfPathText(const std::string& text) { return Support::Utf8FromPath(Support::PathFromText(text)); }

void AddUnsigned(cJSON* object, const char* name, uint64_t value) {
    // Through the text: a double would round values beyond 2^53.
    cJSON_AddRawToObject(object, name, std::to_string(value).c_str());
}

}  // namespace Api
