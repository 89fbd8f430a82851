// SPDX-License-Identifier: Apache-2.0
// Package members as JSON objects, both ways: the project payload of a reply
// and the project request of a front end.
#include "api/json_project.h"

#include "api/json_message.h"

namespace Api {
namespace {

// Turns package members into JSON and back. For a reply, AddProjectPayload writes the controller's
// two lists through AddMemberList, which calls this function for each member. For a request,
// ReadProjectRequest goes through ReadMemberList to ReadMember, and one bad member refuses the
// whole request. Both directions use the same member names and nesting, so a field added here
// needs its counterpart in ReadMember. The signed 32-bit fields are cast to uint32_t before they
// widen: -1 is printed as 4294967295, not as a 64-bit value.
cJSON* MemberObject(const BuildPkg::PkgFileInfo& member) {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "id", member.id.c_str());
    cJSON_AddStringToObject(object, "type", member.type.c_str());
    cJSON_AddStringToObject(object, "file", JsonOfPathText(member.file).c_str());
    AddUnsigned(object, "code_offset", member.code_offset);
    AddUnsigned(object, "code_size", member.code_size);
    cJSON* block = cJSON_AddObjectToObject(object, "block");
    AddUnsigned(block, "base", member.base);
    AddUnsigned(block, "size", member.size);
    cJSON_AddStringToObject(block, "part_id", member.part_id.c_str());
    AddUnsigned(object, "flag", static_cast<uint32_t>(member.flag));
    AddUnsigned(object, "select", static_cast<uint32_t>(member.select));
    AddUnsigned(object, "erase", member.erase);
    return object;
}

// {"prj_name" (when a project is given), "file_count", "files"}.
void AddMemberList(cJSON* parent, const char* name, const std::string* project,
                   const std::vector<BuildPkg::PkgFileInfo>& members) {
    cJSON* list = cJSON_AddObjectToObject(parent, name);
    if (project) cJSON_AddStringToObject(list, "prj_name", project->c_str());
    AddUnsigned(list, "file_count", members.size());
    cJSON* files = cJSON_AddArrayToObject(list, "files");
    // The array takes ownership of each member object, so the whole list is freed with the reply
    // it hangs from.
    for (const BuildPkg::PkgFileInfo& member : members) cJSON_AddItemToArray(files, MemberObject(member));
}

// One member object of a request; empty when a field is missing, a text
// field holds another kind, or a number does not fit its field.
std::optional<BuildPkg::PkgFileInfo> ReadMember(const cJSON* object) {
    // A missing "block" needs no check of its own: cJSON looks up members of a null object as
    // null, so part_id is null and the member is refused below.
    const cJSON* block = cJSON_GetObjectItem(object, "block");
    const char* id = TextMember(object, "id");
    const char* type = TextMember(object, "type");
    const char* file = TextMember(object, "file");
    const char* part_id = TextMember(block, "part_id");
    if (!id || !type || !file || !part_id) return std::nullopt;
    // FieldValue reads a null item as 0, so absence is caught here first; otherwise a request
    // without "base" would pass as one with base 0.
    auto number = [](const cJSON* parent, const char* name, unsigned bits) -> std::optional<uint64_t> {
        const cJSON* item = cJSON_GetObjectItem(parent, name);
        if (!item) return std::nullopt;
        return FieldValue(item, bits);
    };
    const std::optional<uint64_t> code_offset = number(object, "code_offset", 64);
    const std::optional<uint64_t> code_size = number(object, "code_size", 64);
    const std::optional<uint64_t> base = number(block, "base", 64);
    const std::optional<uint64_t> size = number(block, "size", 64);
    // With 32 bits both -1 and 4294967295 are accepted, and after the casts below both leave flag
    // at -1; 4294967296 is refused.
    const std::optional<uint64_t> flag = number(object, "flag", 32);
    const std::optional<uint64_t> select = number(object, "select", 32);
    const std::optional<uint64_t> erase = number(object, "erase", 32);
    if (!code_offset || !code_size || !base || !size || !flag || !select || !erase) return std::nullopt;
    BuildPkg::PkgFileInfo member;
    member.id = id;
    member.type = type;
    // Only the path changes encoding, from the request's UTF-8 to the library's path text; the
    // other texts are kept as sent.
    member.file = PathTextOfJson(file);
    member.code_offset = *code_offset;
    member.code_size = *code_size;
    member.base = *base;
    member.size = *size;
    member.part_id = part_id;
    // The 32-bit fields keep the bits the reply printed as unsigned.
    member.flag = static_cast<int32_t>(static_cast<uint32_t>(*flag));
    member.select = static_cast<int32_t>(static_cast<uint32_t>(*select));
    member.erase = static_cast<uint32_t>(*erase);
    return member;
}

// "Project_build" or "Project_dump": absent is an empty list; present, it
// needs "file_count" (not used) and an array "files" of whole members.
bool ReadMemberList(const cJSON* request, const char* name, std::vector<BuildPkg::PkgFileInfo>& out) {
    const cJSON* list = cJSON_GetObjectItem(request, name);
    if (!list) return true;
    const cJSON* files = cJSON_GetObjectItem(list, "files");
    if (!cJSON_GetObjectItem(list, "file_count") || !cJSON_IsArray(files)) return false;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, files) {
        std::optional<BuildPkg::PkgFileInfo> member = ReadMember(element);
        // Members read before the bad one stay in out, so the caller has to discard the list on
        // false, as ReadProjectRequest does.
        if (!member) return false;
        out.push_back(std::move(*member));
    }
    return true;
}

}  // namespace

std::optional<ProjectRequest> ReadProjectRequest(const char* request) {
    // The parsed tree is freed on every return, so the texts are copied into out and no pointer
    // into the tree is kept.
    const JsonPtr root = ParseRequest(request);
    if (!root) return std::nullopt;
    ProjectRequest out;
    if (const cJSON* path = cJSON_GetObjectItem(root.get(), "NewPkgPath")) {
        // An absent path is allowed and leaves newPkgPath empty, but one of another kind refuses
        // the request.
        if (!cJSON_IsString(path)) return std::nullopt;
        out.newPkgPath = PathTextOfJson(path->valuestring);
    }
    // Looked up at the root of the request, whereas a reply carries the name inside
    // "Project_build".
    const char* project = TextMember(root.get(), "prj_name");
    if (!project) return std::nullopt;
    out.project = project;
    if (!ReadMemberList(root.get(), "Project_build", out.build) ||
        !ReadMemberList(root.get(), "Project_dump", out.dump)) {
        return std::nullopt;
    }
    if (const cJSON* verify = cJSON_GetObjectItem(root.get(), "Verify")) {
        // A value that is not a number becomes -1 and so fails the range test below.
        const double every = cJSON_IsNumber(verify) ? verify->valuedouble : -1;
        // The range is tested before the cast, since converting a double outside uint32_t's range
        // is undefined. The last comparison refuses fractions: 2.5 casts to 2 and differs, 3 stays
        // 3. An absent "Verify" leaves verifyEvery empty, which a caller can tell from 0.
        if (every < 0 || every > UINT32_MAX || every != static_cast<double>(static_cast<uint32_t>(every))) {
            return std::nullopt;
        }
        out.verifyEvery = static_cast<uint32_t>(every);
    }
    return out;
}

void AddProjectPayload(cJSON* reply, const Controller::TarnController& controller) {
    AddMemberList(reply, "Project_build", &controller.ProjectName(), controller.PkgFiles());
    // The null project leaves "prj_name" out of the read-back list; only "Project_build" carries
    // it.
    AddMemberList(reply, "Project_dump", nullptr, controller.DumpFiles());
}

}  // namespace Api
