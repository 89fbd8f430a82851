// tarn_pack: makes package files from images, and shows, checks and extracts
// them, with the library's own reader and writer.
#include <cjson/cJSON.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "buildpkg/pkg_reader.h"
#include "buildpkg/unpacker.h"
#include "pack_manifest.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: tarn_pack create MANIFEST.json OUT.pkg [--auth none|md5|crc16] [--composition FILE]\n"
    "       tarn_pack info PKG\n"
    "       tarn_pack verify PKG\n"
    "       tarn_pack extract PKG DIR\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int Create(int argc, char** argv) {
    if (argc < 4) return Usage();
    BuildPkg::PkgWriteOptions options;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (option == "--composition") {
            options.composition = value;
        } else if (option == "--auth" && (value == "none" || value == "md5" || value == "crc16")) {
            options.auth_type = value == "md5"     ? BuildPkg::kAuthMd5
                                : value == "crc16" ? BuildPkg::kAuthCrc16
                                                   : BuildPkg::kAuthNone;
        } else {
            return Usage();
        }
    }
    BuildPkg::PkgInfo info;
    std::string error;
    if (!PackTool::LoadManifest(argv[2], info, error)) {
        std::fprintf(stderr, "tarn_pack: %s\n", error.c_str());
        return 1;
    }
    if (Errors::ErrorPtr failure = BuildPkg::Unpacker().WritePackage(argv[3], info, options)) {
        std::fprintf(stderr, "tarn_pack: %s\n", failure->Message().c_str());
        return 1;
    }
    return 0;
}

// Opens the package and runs every check that does not extract anything:
// head, table, package check and that each member's data lies inside the file.
Errors::ErrorPtr Check(BuildPkg::PkgReader& reader, const char* path) {
    if (Errors::ErrorPtr error = reader.Open(path)) return error;
    BuildPkg::StreamBuffer buffer;
    if (!reader.CheckAuth(buffer)) return Errors::MakeError("check pkg auth fail");
    for (const BuildPkg::PacFileInfo_t& entry : reader.Table()) {
        if (!reader.InPackage(entry.code_offset, entry.code_size)) {
            return Errors::MakeError("data of member " + entry.id + " lies outside the package");
        }
    }
    return nullptr;
}

int Info(const char* path) {
    BuildPkg::PkgReader reader;
    const Errors::ErrorPtr error = Check(reader, path);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_CreateObject(), cJSON_Delete);
    cJSON* json = root.get();
    if (error && reader.Table().empty()) {
        cJSON_AddBoolToObject(json, "check", false);
        cJSON_AddStringToObject(json, "error", error->Message().c_str());
    } else {
        const BuildPkg::PacHead_t& head = reader.Head();
        cJSON* h = cJSON_AddObjectToObject(json, "head");
        cJSON_AddNumberToObject(h, "magic", head.magic);
        cJSON_AddNumberToObject(h, "format", head.format);
        cJSON_AddNumberToObject(h, "pac_size", static_cast<double>(head.pac_size));
        cJSON_AddStringToObject(h, "project", head.project.c_str());
        cJSON_AddStringToObject(h, "version", head.version.c_str());
        cJSON_AddNumberToObject(h, "table_offset", head.table_offset);
        cJSON_AddNumberToObject(h, "file_count", head.file_count);
        cJSON_AddNumberToObject(h, "auth_type", head.auth_type);
        cJSON_AddNumberToObject(h, "crc", head.crc);
        cJSON_AddStringToObject(h, "md5", head.md5.c_str());
        cJSON* members = cJSON_AddArrayToObject(json, "members");
        for (const BuildPkg::PacFileInfo_t& entry : reader.Table()) {
            cJSON* m = cJSON_CreateObject();
            cJSON_AddStringToObject(m, "id", entry.id.c_str());
            cJSON_AddStringToObject(m, "type", entry.type.c_str());
            cJSON_AddStringToObject(m, "file", entry.file.c_str());
            cJSON_AddNumberToObject(m, "code_offset", static_cast<double>(entry.code_offset));
            cJSON_AddNumberToObject(m, "code_size", static_cast<double>(entry.code_size));
            cJSON_AddNumberToObject(m, "base", static_cast<double>(entry.base));
            cJSON_AddNumberToObject(m, "size", static_cast<double>(entry.size));
            cJSON_AddStringToObject(m, "part_id", entry.part_id.c_str());
            cJSON_AddNumberToObject(m, "flag", entry.flag);
            cJSON_AddNumberToObject(m, "select", entry.select);
            cJSON_AddNumberToObject(m, "erase", entry.erase);
            cJSON_AddItemToArray(members, m);
        }
        cJSON_AddBoolToObject(json, "check", !error);
        if (error) cJSON_AddStringToObject(json, "error", error->Message().c_str());
    }
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(json), cJSON_free);
    std::puts(text.get());
    return error ? 1 : 0;
}

int Verify(const char* path) {
    BuildPkg::PkgReader reader;
    if (Errors::ErrorPtr error = Check(reader, path)) {
        std::printf("FAILED: %s\n", error->Message().c_str());
        return 1;
    }
    std::printf("OK: %s\n", path);
    return 0;
}

int Extract(const char* path, const char* dir) {
    BuildPkg::PkgInfo info;
    Errors::ErrorPtr error;
    try {
        error = BuildPkg::Unpacker().Unpack(path, info, dir);
    } catch (const fs::filesystem_error& e) {
        error = Errors::MakeError(e.what());
    }
    if (error) {
        std::fprintf(stderr, "tarn_pack: %s\n", error->Message().c_str());
        return 1;
    }
    for (const BuildPkg::PkgFileInfo& member : info.files) {
        std::printf("%-16s %-10s %s\n", member.id.c_str(), member.type.c_str(), member.file.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The library logs through the default logger; keep stdout for the tool's own output.
    auto logger = spdlog::stderr_color_mt("tarn_pack");
    logger->set_level(spdlog::level::warn);
    spdlog::set_default_logger(logger);

    if (argc < 2) return Usage();
    const std::string command = argv[1];
    if (command == "create") return Create(argc, argv);
    if (command == "info" && argc == 3) return Info(argv[2]);
    if (command == "verify" && argc == 3) return Verify(argv[2]);
    if (command == "extract" && argc == 4) return Extract(argv[2], argv[3]);
    return Usage();
}
