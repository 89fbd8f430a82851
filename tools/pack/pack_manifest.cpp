// SPDX-License-Identifier: Apache-2.0
// Reading a package manifest into a PkgInfo ready for the writer.
#include "pack_manifest.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>

#include "support/path_text.h"
#include "support/regular_file.h"

namespace fs = std::filesystem;

namespace PackTool {
namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The keys a member may have. ReadMember refuses any other, so a misspelt key is an error and not
// silently ignored; a new key has to be added here as well as read there.
const std::set<std::string> kMemberKeys = {"id", "type", "file", "base", "size", "part_id", "flag", "select", "erase"};

// A number given as a JSON number or as decimal / 0x-hexadecimal text.
bool ReadNumber(const cJSON* item, uint64_t& value) {
    // Only whole, non-negative numbers pass: 4096 survives the cast and back, while 1.5 comes back
    // as 1 and is refused. cJSON holds numbers as doubles, exact for whole numbers up to 2^53, so
    // a larger value is better given as text.
    if (cJSON_IsNumber(item)) {
        if (item->valuedouble < 0 ||
            item->valuedouble != static_cast<double>(static_cast<uint64_t>(item->valuedouble))) {
            return false;
        }
        value = static_cast<uint64_t>(item->valuedouble);
        return true;
    }
    // Empty text would otherwise parse as 0, and strtoull would wrap a negative number into a
    // large positive one.
    if (!cJSON_IsString(item) || !*item->valuestring || *item->valuestring == '-') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would look
    // like a failure here.
    errno = 0;
    value = std::strtoull(item->valuestring, &end, 0);
    // errno tells of a value beyond 64 bits, and *end of characters left over, as in "12k".
    return errno == 0 && *end == '\0';
}

bool ReadMember(const cJSON* object, const fs::path& base_dir, BuildPkg::PkgFileInfo& member, std::string& error) {
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, object) {
        if (!kMemberKeys.count(item->string)) {
            error = std::string("unknown member key \"") + item->string + "\"";
            return false;
        }
    }
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(object, "id");
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(object, "type");
    if (!cJSON_IsString(id) || !cJSON_IsString(type)) {
        error = "every member needs \"id\" and \"type\" texts";
        return false;
    }
    member.id = id->valuestring;
    member.type = type->valuestring;
    const cJSON* part_id = cJSON_GetObjectItemCaseSensitive(object, "part_id");
    if (part_id && !cJSON_IsString(part_id)) {
        error = "member " + member.id + ": \"part_id\" must be text";
        return false;
    }
    if (part_id) member.part_id = part_id->valuestring;

    const cJSON* file = cJSON_GetObjectItemCaseSensitive(object, "file");
    // A member without a file keeps the code_size and file it came with, and its flag falls back
    // to 0 below.
    if (file) {
        if (!cJSON_IsString(file) || !*file->valuestring) {
            error = "member " + member.id + ": \"file\" must be a non-empty path";
            return false;
        }
        // A relative path starts at the manifest's folder; an absolute one replaces base_dir, as
        // the / operator of paths does.
        const fs::path path = base_dir / Support::PathFromUtf8(file->valuestring);
        std::error_code ec;
        // Asking for the size also checks that the file can be found; with ec a failure is
        // reported instead of thrown.
        member.code_size = fs::file_size(path, ec);
        if (ec) {
            error = "member " + member.id + ": cannot read " + Support::TextFromPath(path);
            return false;
        }
        member.file = Support::TextFromPath(path);
    }

    // One row per numeric key: the fallback when the key is absent and the largest value accepted.
    // The limits keep the narrowing casts below lossless, so a flag of 2147483648 is refused and
    // does not turn negative.
    struct Field {
        const char* key;
        uint64_t fallback;
        uint64_t limit;
        uint64_t value;
    } fields[] = {{"base", 0, UINT64_MAX, 0},
                  {"size", 0, UINT64_MAX, 0},
                  {"flag", file ? 1u : 0u, INT32_MAX, 0},
                  {"select", 1, INT32_MAX, 0},
                  {"erase", 0, UINT32_MAX, 0}};
    for (Field& field : fields) {
        const cJSON* value = cJSON_GetObjectItemCaseSensitive(object, field.key);
        field.value = field.fallback;
        if (value && (!ReadNumber(value, field.value) || field.value > field.limit)) {
            error = "member " + member.id + ": \"" + field.key + "\" is not a valid number";
            return false;
        }
    }
    // Rows are picked by position, so their order and these indexes must change together.
    member.base = fields[0].value;
    member.size = fields[1].value;
    member.flag = static_cast<int32_t>(fields[2].value);
    member.select = static_cast<int32_t>(fields[3].value);
    member.erase = static_cast<uint32_t>(fields[4].value);
    return true;
}

}  // namespace

// Stops at the first fault. By then info may already hold the project and the members read before
// it, so its contents count only when the result is true.
bool LoadManifest(const fs::path& manifest, BuildPkg::PkgInfo& info, std::string& error) {
    std::string text;
    const Support::FileCheck kind = Support::ReadRegularFile(manifest, text);
    if (kind != Support::FileCheck::kRegular) {
        error = (kind == Support::FileCheck::kNotRegular ? "not a regular file: " : "cannot open ") +
                Support::TextFromPath(manifest);
        return false;
    }
    JsonPtr root(cJSON_Parse(text.c_str()), cJSON_Delete);
    // cJSON_Parse gives null for text that is not JSON, and cJSON_IsObject is false for null, so
    // one test covers both cases.
    if (!cJSON_IsObject(root.get())) {
        error = Support::TextFromPath(manifest) + " is not a JSON object";
        return false;
    }
    const cJSON* project = cJSON_GetObjectItemCaseSensitive(root.get(), "project");
    const cJSON* members = cJSON_GetObjectItemCaseSensitive(root.get(), "members");
    if (!cJSON_IsString(project) || !cJSON_IsArray(members)) {
        error = "the manifest needs \"project\" (text) and \"members\" (array)";
        return false;
    }
    info.project = project->valuestring;
    // For a bare file name this is empty, and member paths are then relative to the working
    // directory.
    const fs::path base_dir = manifest.parent_path();
    const cJSON* object = nullptr;
    // Members are appended in manifest order; an empty array is accepted and adds none.
    cJSON_ArrayForEach(object, members) {
        BuildPkg::PkgFileInfo member;
        if (!cJSON_IsObject(object)) {
            error = "every member must be a JSON object";
            return false;
        }
        if (!ReadMember(object, base_dir, member, error)) return false;
        info.files.push_back(member);
    }
    return true;
}

}  // namespace PackTool
