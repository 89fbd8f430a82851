// SPDX-License-Identifier: Apache-2.0
// Checks of the station's input and the set-up calls of the JSON family,
// each failure turned into a sentence for the operator.
#include "setup.h"

#include <cjson/cJSON.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "burn_request.h"
#include "support/path_text.h"

namespace fs = std::filesystem;

namespace Station {
namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Whether a file can be made in dir (which is what a run does there).
bool Writable(const fs::path& dir, std::string& why) {
    // mkstemp replaces the six X in place, so the string must be modifiable, and afterwards it
    // holds the real name that unlink needs.
    std::string probe = Support::TextFromPath(dir / ".tarn_station_XXXXXX");
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        // Read at once, as any later library call may change errno.
        why = std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// The reply's "Error" text ("" for a data reply), or why it could not be read.
std::string ErrorOf(const Reply& reply, const cJSON* parsed) {
    // Tested before parsed is looked at, since a fault is told by the kind of the reply and not by
    // its text.
    if (reply.kind == Reply::kFault) return "the library caught a fault (crash record in dump/)";
    const cJSON* error = cJSON_GetObjectItem(parsed, "Error");
    // A reply that is not JSON ends here too: parsed is then null, the lookup gives null, and the
    // raw text is shown. Success needs an "Error" that is a string and empty.
    if (!cJSON_IsString(error)) return "unexpected reply: " + reply.text;
    return error->valuestring;
}

// JSON carries paths in UTF-8.
std::string PkgRequest(const std::string& path) {
    // Built through cJSON so that quotes and backslashes in the path are escaped.
    JsonPtr request(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(request.get(), "PkgPath", Support::Utf8FromPath(Support::PathFromText(path)).c_str());
    char* text = cJSON_PrintUnformatted(request.get());
    std::string out = text;
    cJSON_free(text);
    return out;
}

}  // namespace

// Makes the paths absolute because Prepare changes the current directory, after which a relative
// path would name another place. File system errors come back in ec and end as messages, not as
// exceptions.
std::optional<Input> CheckInput(const Options& options, std::string& error) {
    std::error_code ec;
    const fs::path pkg = fs::absolute(Support::PathFromText(options.pkg), ec);
    if (ec || !fs::is_regular_file(pkg, ec)) {
        error = "package not found: " + options.pkg;
        return std::nullopt;
    }
    fs::path dir = fs::absolute(Support::PathFromText(options.configDir), ec).lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();  // "DIR/" and "DIR/." name DIR
    // The ec tested first is still the one from fs::absolute above; the is_directory call then
    // sets it anew.
    if (ec || !fs::is_directory(dir, ec)) {
        error = "configuration directory not found: " + options.configDir;
        return std::nullopt;
    }
    std::string why;
    if (!Writable(dir, why)) {
        error = "configuration directory is not writable: " + Support::TextFromPath(dir) + " (" + why + ")";
        return std::nullopt;
    }
    fs::path identity = dir / "identity.json";
    // A path given by option is kept without a look at whether it exists. The default file is
    // optional, and an empty path stands for none.
    if (!options.identity.empty()) {
        identity = fs::absolute(Support::PathFromText(options.identity), ec);
    } else if (!fs::exists(identity, ec)) {
        identity.clear();
    }
    return Input{Support::TextFromPath(pkg), Support::TextFromPath(dir), options.verifyEvery,
                 Support::TextFromPath(identity)};
}

// Each step needs the one before: current directory, library, settings, package, burn request. The
// first failure ends the run of steps with its message, but the process stays in the new
// directory. Relies on the absolute paths from CheckInput.
std::optional<Prepared> Prepare(const Input& input, JsonFamily& api, std::string& error) {
    const std::string& dir = input.configDir;
    const std::string& pkg = input.pkg;
    std::string why;
    // The JSON family works in the directory that is current when the library loads.
    if (::chdir(dir.c_str()) != 0 || !api.Load(CoreLibraryPath(), why)) {
        // When chdir fails, Load is not called and why stays empty, so errno gives the reason.
        error = "cannot load tarn_core: " + (why.empty() ? std::string(std::strerror(errno)) : why);
        return std::nullopt;
    }
    Prepared prepared;

    const Reply config = api.LoadConfig();
    // Handled before ErrorOf, which would give only the general sentence about a fault and not
    // point at the settings file.
    if (config.kind == Reply::kFault) {
        error = "Setting.json in " + dir + " holds a value that is not a number (crash record in " +
                Support::TextFromPath(Support::PathFromText(dir) / "dump") + ")";
        return std::nullopt;
    }
    const JsonPtr settings(cJSON_Parse(config.text.c_str()), cJSON_Delete);
    if (const std::string failed = ErrorOf(config, settings.get()); !failed.empty()) {
        error = "cannot load the settings of " + dir + ": " + failed;
        return std::nullopt;
    }
    // A missing "Setting" makes the inner lookup null, which the outer one passes on, so every gap
    // ends as an empty filter and is refused below.
    const cJSON* filter = cJSON_GetObjectItem(cJSON_GetObjectItem(settings.get(), "Setting"), "BurnPortFilter");
    prepared.portFilter = cJSON_IsString(filter) ? filter->valuestring : "";
    if (prepared.portFilter.empty()) {
        error = "Setting.json in " + dir + " has no \"BurnPortFilter\": no port would ever be burned";
        return std::nullopt;
    }

    const Reply loaded = api.LoadPkg(PkgRequest(pkg).c_str());
    const JsonPtr project(cJSON_Parse(loaded.text.c_str()), cJSON_Delete);
    if (const std::string failed = ErrorOf(loaded, project.get()); !failed.empty()) {
        error = "cannot load the package " + pkg + ": " + failed;
        return std::nullopt;
    }
    // From here on missing values are no error: texts fall back to empty, or to "unsigned" for the
    // signature, and without a file list the member count is 0.
    const cJSON* build = cJSON_GetObjectItem(project.get(), "Project_build");
    const cJSON* name = cJSON_GetObjectItem(build, "prj_name");
    prepared.project = cJSON_IsString(name) ? name->valuestring : "";
    const cJSON* sha256 = cJSON_GetObjectItem(project.get(), "pkg_sha256");
    prepared.packageSha256 = cJSON_IsString(sha256) ? sha256->valuestring : "";
    const cJSON* signer = cJSON_GetObjectItem(project.get(), "pkg_signer");
    prepared.signer = cJSON_IsString(signer) ? signer->valuestring : "";
    const cJSON* signature = cJSON_GetObjectItem(project.get(), "pkg_signature");
    prepared.signature = cJSON_IsString(signature) ? signature->valuestring : "unsigned";
    const cJSON* files = cJSON_GetObjectItem(build, "files");
    prepared.members = cJSON_GetArraySize(files);
    const cJSON* member = nullptr;
    cJSON_ArrayForEach(member, files) {
        const cJSON* type = cJSON_GetObjectItem(member, "type");
        const cJSON* part = cJSON_GetObjectItem(cJSON_GetObjectItem(member, "block"), "part_id");
        const cJSON* size = cJSON_GetObjectItem(member, "code_size");
        // An entry lacking any of these is left out of codeSizes but still counts in members. When
        // two share a partition id, the later size replaces the earlier.
        if (cJSON_IsString(type) && std::string(type->valuestring) == "CODE" && cJSON_IsString(part) &&
            cJSON_IsNumber(size)) {
            prepared.codeSizes[part->valuestring] = static_cast<uint64_t>(size->valuedouble);
        }
    }
    // Works from the raw reply text, not from the parsed tree. It also decides whether the package
    // can be burned at all, and why then holds the reason.
    std::optional<std::string> request = BurnRequest(loaded.text, input.verifyEvery, why);
    if (!request) {
        error = "cannot burn the package " + pkg + ": " + why;
        return std::nullopt;
    }
    prepared.burnRequest = std::move(*request);
    return prepared;
}

}  // namespace Station
