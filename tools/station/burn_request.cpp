// SPDX-License-Identifier: Apache-2.0
// Turning the project payload back into a project request.
#include "burn_request.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <initializer_list>
#include <memory>

namespace Station {
namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Values from 2^31 up to 2^32 - 1 fit 32 bits unsigned but not signed; FitNumbers moves just
// these.
constexpr double kTwoTo31 = 2147483648.0;
constexpr double kTwoTo32 = 4294967296.0;

// Makes each named number of object fit the 32-bit view; false with the
// reason in error when one cannot.
bool FitNumbers(cJSON* object, std::initializer_list<const char*> names, const std::string& member,
                std::string& error) {
    for (const char* name : names) {
        // A null object gives a null item here, so a member without a block is reported as a
        // missing base.
        cJSON* number = cJSON_GetObjectItem(object, name);
        if (!cJSON_IsNumber(number)) {
            error = "member " + member + ": " + name + " is missing";
            return false;
        }
        const double value = number->valuedouble;
        if (value >= kTwoTo32 || value < 0) {
            char shown[32];
            std::snprintf(shown, sizeof shown, "%.0f", value);
            error = "member " + member + ": " + name + " " + shown +
                    " does not fit the 32 bits that the library's JSON messages carry";
            return false;
        }
        // Subtracting 2^32 keeps the 32-bit pattern: 0xF0000000, or 4026531840, becomes
        // -268435456. Left positive, cJSON's integer view of it would stop at 2147483647. The node
        // is changed in place, so it must belong to a copy.
        if (value >= kTwoTo31) cJSON_SetNumberValue(number, value - kTwoTo32);
    }
    return true;
}

}  // namespace

// Builds the request from the library's own project reply, copying each file member and fitting
// its numbers. A member that cannot be fitted ends it with no request at all, and error names the
// member and the number.
std::optional<std::string> BurnRequest(const std::string& project_reply, unsigned verifyEvery, std::string& error) {
    const JsonPtr reply(cJSON_Parse(project_reply.c_str()), cJSON_Delete);
    // cJSON lookups on null give null, so a reply that does not parse ends in the same check below
    // as one that lacks a member.
    const cJSON* build = cJSON_GetObjectItem(reply.get(), "Project_build");
    const cJSON* name = cJSON_GetObjectItem(build, "prj_name");
    cJSON* files = cJSON_GetObjectItem(build, "files");
    if (!cJSON_IsString(name) || !cJSON_IsArray(files)) {
        error = "the library's project reply is not one: " + project_reply;
        return std::nullopt;
    }
    JsonPtr request(cJSON_CreateObject(), cJSON_Delete);
    // The name moves up a level: the reply has it inside Project_build, the request beside it.
    cJSON_AddStringToObject(request.get(), "prj_name", name->valuestring);
    cJSON* list = cJSON_AddObjectToObject(request.get(), "Project_build");
    cJSON_AddNumberToObject(list, "file_count", cJSON_GetArraySize(files));
    cJSON* copied = cJSON_AddArrayToObject(list, "files");
    cJSON* member = nullptr;
    cJSON_ArrayForEach(member, files) {
        // The copy is deep, so the nested block can be changed as well without touching the reply.
        // It joins the request before the checks, so an early return frees it with the rest.
        cJSON* copy = cJSON_Duplicate(member, true);
        cJSON_AddItemToArray(copied, copy);
        const cJSON* id = cJSON_GetObjectItem(copy, "id");
        const std::string label = cJSON_IsString(id) ? id->valuestring : "?";
        if (!FitNumbers(copy, {"code_offset", "code_size", "flag", "select", "erase"}, label, error) ||
            !FitNumbers(cJSON_GetObjectItem(copy, "block"), {"base", "size"}, label, error)) {
            return std::nullopt;
        }
    }
    // With 0 the member is left out, not written as 0.
    if (verifyEvery != 0) cJSON_AddNumberToObject(request.get(), "Verify", verifyEvery);
    char* text = cJSON_PrintUnformatted(request.get());
    std::string out = text;
    // The string has its own copy by now, so cJSON's buffer can go.
    cJSON_free(text);
    return out;
}

}  // namespace Station
