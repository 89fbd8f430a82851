// SPDX-License-Identifier: Apache-2.0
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
#include "setting/burn_setting.h"
#include "support/hex_text.h"
#include "support/path_text.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: tarn_pack create MANIFEST.json OUT.pkg [--auth none|md5|crc16] [--composition FILE]\n"
    "       tarn_pack info PKG\n"
    "       tarn_pack verify PKG\n"
    "       tarn_pack extract PKG DIR\n"
    "       tarn_pack --help | --version\n"
    "  create   write a package from a manifest of images (--auth: the package check;\n"
    "           --composition: a JSON file appended as the composition trailer)\n"
    "  info     the head and the member table as JSON, with \"check\": true or false\n"
    "  verify   run the reader's checks; exit status 0 when every one passes, else 1\n"
    "  extract  unpack as the library does\n"
    "Exit status: 0 on success, 1 when the work failed, 2 for a bad command line.\n";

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
            options.composition = Support::PathFromText(value);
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
    if (!PackTool::LoadManifest(Support::PathFromText(argv[2]), info, error)) {
        std::fprintf(stderr, "tarn_pack: %s\n", error.c_str());
        return 1;
    }
    if (Errors::Failure failure = BuildPkg::Unpacker().WritePackage(Support::PathFromText(argv[3]), info, options)) {
        std::fprintf(stderr, "tarn_pack: %s\n", failure.Message().c_str());
        return 1;
    }
    return 0;
}

using Support::EscapeControlBytes;

// What info and verify say of a package whose auth type the reader does not know.
std::string NotChecked(const BuildPkg::PkgReader& reader) {
    return "auth type " + std::to_string(reader.Head().auth_type) + " is unknown: the package was not checked";
}

void AddText(cJSON* object, const char* key, const std::string& text) {
    cJSON_AddStringToObject(object, key, EscapeControlBytes(text).c_str());
}

int Info(const char* path) {
    BuildPkg::PkgReader reader;
    BuildPkg::StreamBuffer buffer;
    const Errors::Failure error = reader.OpenAndCheck(Support::PathFromText(path), buffer);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_CreateObject(), cJSON_Delete);
    cJSON* json = root.get();
    if (error && reader.Table().empty()) {
        cJSON_AddBoolToObject(json, "check", false);
        AddText(json, "error", error.Message());
    } else {
        const BuildPkg::PacHead_t& head = reader.Head();
        cJSON* h = cJSON_AddObjectToObject(json, "head");
        cJSON_AddNumberToObject(h, "magic", head.magic);
        cJSON_AddNumberToObject(h, "format", head.format);
        cJSON_AddNumberToObject(h, "pac_size", static_cast<double>(head.pac_size));
        AddText(h, "project", head.project);
        AddText(h, "version", head.version);
        cJSON_AddNumberToObject(h, "table_offset", head.table_offset);
        cJSON_AddNumberToObject(h, "file_count", head.file_count);
        cJSON_AddNumberToObject(h, "auth_type", head.auth_type);
        cJSON_AddNumberToObject(h, "crc", head.crc);
        AddText(h, "md5", head.md5);
        cJSON* members = cJSON_AddArrayToObject(json, "members");
        for (const BuildPkg::PkgFileInfo& entry : reader.Table()) {
            cJSON* m = cJSON_CreateObject();
            AddText(m, "id", entry.id);
            AddText(m, "type", entry.type);
            AddText(m, "file", entry.file);
            cJSON_AddNumberToObject(m, "code_offset", static_cast<double>(entry.code_offset));
            cJSON_AddNumberToObject(m, "code_size", static_cast<double>(entry.code_size));
            cJSON_AddNumberToObject(m, "base", static_cast<double>(entry.base));
            cJSON_AddNumberToObject(m, "size", static_cast<double>(entry.size));
            AddText(m, "part_id", entry.part_id);
            cJSON_AddNumberToObject(m, "flag", entry.flag);
            cJSON_AddNumberToObject(m, "select", entry.select);
            cJSON_AddNumberToObject(m, "erase", entry.erase);
            cJSON_AddItemToArray(members, m);
        }
        cJSON_AddBoolToObject(json, "check", !error);
        if (error) AddText(json, "error", error.Message());
        if (!error && !reader.AuthTypeKnown()) AddText(json, "warning", NotChecked(reader));
    }
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(json), cJSON_free);
    std::puts(text.get());
    return error ? 1 : 0;
}

int Verify(const char* path) {
    BuildPkg::PkgReader reader;
    BuildPkg::StreamBuffer buffer;
    if (Errors::Failure error = reader.OpenAndCheck(Support::PathFromText(path), buffer)) {
        std::printf("FAILED: %s\n", EscapeControlBytes(error.Message()).c_str());
        return 1;
    }
    if (!reader.AuthTypeKnown()) {
        std::printf("OK, NOT CHECKED (%s): %s\n", NotChecked(reader).c_str(), path);
        return 0;
    }
    std::printf("OK: %s\n", path);
    return 0;
}

int Extract(const char* path, const char* dir) {
    BuildPkg::PkgInfo info;
    Errors::Failure error;
    try {
        // The factory record comes from Factory.json in the current directory.
        const BuildPkg::StationList stations = [] { return Setting::BurnSetting().Stations(); };
        error = BuildPkg::Unpacker().Unpack(Support::PathFromText(path), info, Support::PathFromText(dir), stations);
    } catch (const fs::filesystem_error& e) {
        error = Errors::Failure(e.what());
    }
    if (error) {
        std::fprintf(stderr, "tarn_pack: %s\n", EscapeControlBytes(error.Message()).c_str());
        return 1;
    }
    for (const BuildPkg::PkgFileInfo& member : info.files) {
        std::printf("%-16s %-10s %s\n", EscapeControlBytes(member.id).c_str(), EscapeControlBytes(member.type).c_str(),
                    EscapeControlBytes(member.file).c_str());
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
    if (command == "--help" && argc == 2) return std::fputs(kUsage, stdout) < 0;
    if (command == "--version" && argc == 2) return std::puts("tarn_pack (tarn) " TARN_VERSION) < 0;
    if (command == "create") return Create(argc, argv);
    if (command == "info" && argc == 3) return Info(argv[2]);
    if (command == "verify" && argc == 3) return Verify(argv[2]);
    if (command == "extract" && argc == 4) return Extract(argv[2], argv[3]);
    return Usage();
}
