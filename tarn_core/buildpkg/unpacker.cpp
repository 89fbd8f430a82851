// Unpack: check a package, extract its members, build zel_factory.bin and
// keep the composition trailer as pkg_composition.json.
#include "buildpkg/unpacker.h"

#include <cjson/cJSON.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <memory>
#include <optional>

#include "buildpkg/factory_file.h"
#include "buildpkg/pkg_reader.h"
#include "setting/burn_setting.h"
#include "support/file_helpers.h"
#include "support/logged_error.h"

namespace fs = std::filesystem;

namespace BuildPkg {
namespace {

// A member's file name comes from the package and becomes a path below the
// unpack directory: it must name a plain file right there.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           !fs::path(name).has_root_name();
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

PkgFileInfo RecordOf(const PacFileInfo_t& entry) {
    PkgFileInfo record;
    record.id = entry.id;
    record.type = entry.type;
    record.code_size = entry.code_size;
    record.base = entry.base;
    record.size = entry.size;
    record.part_id = entry.part_id;
    record.flag = static_cast<int32_t>(entry.flag);
    record.select = static_cast<int32_t>(entry.select);
    record.erase = entry.erase;
    return record;
}

void PointAtFactoryFile(PkgFileInfo& record, const fs::path& factory_file) {
    record.type = "CODE";
    record.file = factory_file.string();
    record.code_size = Tools::FileSize32(factory_file);
    record.flag = 1;
    record.select = 1;
}

// Writes the trailer's first JSON value, formatted, as pkg_composition.json;
// a trailer that cannot be read or parsed, or that does not fit the
// transfer buffer, is skipped.
void KeepComposition(PkgReader& reader, uint64_t position, const fs::path& out_dir, StreamBuffer& buffer) {
    const uint64_t length = reader.Head().pac_size - position;
    if (length > kStreamBufferSize) {
        SPDLOG_WARN("pkg composition of {} bytes is larger than the transfer buffer, skipped", length);
        return;
    }
    if (!reader.ReadRange(position, length, buffer.Get())) return;
    const char* text = buffer.GetChars();

    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(
        cJSON_ParseWithLengthOpts(text, static_cast<size_t>(length), nullptr, false), cJSON_Delete);
    if (!json) return;
    std::unique_ptr<char, decltype(&cJSON_free)> printed(cJSON_Print(json.get()), cJSON_free);
    if (!printed) return;
    std::ofstream file(out_dir / "pkg_composition.json", std::ios::binary | std::ios::trunc);
    file << printed.get();
}

}  // namespace

Errors::ErrorPtr Unpacker::Unpack(const fs::path& pkg_path, PkgInfo& info, const fs::path& out_dir) {
    PkgReader reader;
    if (Errors::ErrorPtr error = reader.Open(pkg_path)) return error;

    StreamBuffer buffer;
    if (!reader.CheckAuth(buffer)) return Errors::Fail("check pkg auth fail");

    info.project = reader.Head().project;

    if (!fs::exists(out_dir) && !fs::create_directories(out_dir)) {
        return Errors::Fail("create directory failed: " + out_dir.string());
    }

    BURNSETTING.SetfactorySize(0);
    uint64_t position = kPacHeadSize + uint64_t{kPacFileInfoSize} * reader.Head().file_count;
    const fs::path factory_file = out_dir / kFactoryFileName;

    for (const PacFileInfo_t& entry : reader.Table()) {
        PkgFileInfo record = RecordOf(entry);
        SPDLOG_INFO("id:{},pkg:{}", record.id, pkg_path.string());

        if (record.id == "calibration") BURNSETTING.caliSize = entry.size;
        if (record.id == "factory") {
            if (!MakeFactoryFile(factory_file)) {
                SPDLOG_ERROR("can't create factory file: {}", factory_file.string());
                return Errors::MakeError("can't create factory! ");
            }
            BURNSETTING.SetfactorySize(entry.size);
            PointAtFactoryFile(record, factory_file);
        }
        if (record.id == "factory_bak") PointAtFactoryFile(record, factory_file);

        if (entry.code_size != 0) {
            if (!IsPlainFileName(entry.file)) return Errors::Fail("[Unpack() Error] invalid file name:" + entry.file);
            const fs::path member_path = out_dir / entry.file;
            record.file = member_path.string();
            // Refused before anything is written: the data must lie inside the package.
            if (!reader.InPackage(entry.code_offset, entry.code_size)) {
                return Errors::Fail("[Unpack() Error] Can't extract file:" + member_path.string());
            }
            const std::optional<uint64_t> copied =
                reader.CopyRange(entry.code_offset, entry.code_size, member_path, buffer);
            if (!copied) return Errors::Fail("[Unpack() Error] Can't open file:" + member_path.string());
            if (StartsWith(entry.file, "md_")) {
                SPDLOG_INFO("md_");
                BURNSETTING.customVerInfo = Tools::ReadVersionText(member_path);
            }
            if (*copied < entry.code_size)
                return Errors::Fail("[Unpack() Error] Can't extract file:" + member_path.string());
            position += entry.code_size;
        } else if (entry.flag != 0 && entry.file.find("bin") != std::string::npos) {
            if (!IsPlainFileName(entry.file)) return Errors::Fail("[Unpack() Error] invalid file name:" + entry.file);
            const fs::path member_path = out_dir / entry.file;
            record.file = member_path.string();
            std::ofstream touch(member_path, std::ios::binary | std::ios::trunc);
        }
        info.files.push_back(record);
    }

    if (position < reader.Head().pac_size) KeepComposition(reader, position, out_dir, buffer);
    return nullptr;
}

}  // namespace BuildPkg
