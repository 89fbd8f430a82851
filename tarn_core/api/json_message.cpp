// SPDX-License-Identifier: Apache-2.0
// The reply shapes and request look-ups shared by the JSON-message exports.
#include "api/json_message.h"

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

// cJSON keeps that view itself: parsing a number stores it held at
// INT_MIN..INT_MAX, and other kinds keep 0 (true keeps 1).
int32_t IntegerView(const cJSON* item) { return item ? item->valueint : 0; }

uint64_t WideIntegerView(const cJSON* item) { return static_cast<uint64_t>(int64_t{IntegerView(item)}); }

std::string PathTextOfJson(const char* utf8) { return Support::TextFromPath(Support::PathFromUtf8(utf8)); }

std::string JsonOfPathText(const std::string& text) { return Support::Utf8FromPath(Support::PathFromText(text)); }

void AddUnsigned(cJSON* object, const char* name, uint64_t value) {
    // Through the text: a double would round values beyond 2^53.
    cJSON_AddRawToObject(object, name, std::to_string(value).c_str());
}

}  // namespace Api
