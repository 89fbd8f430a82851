// SPDX-License-Identifier: Apache-2.0
// Unpack: check a package, extract its members, build zel_factory.bin and
// keep the composition trailer as pkg_composition.json.
#include "buildpkg/unpacker.h"

#include <cjson/cJSON.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "buildpkg/factory_file.h"
#include "buildpkg/pkg_reader.h"
#include "support/file_helpers.h"
#include "support/hex_text.h"
#include "support/logged_error.h"
#include "support/out_file.h"
#include "support/path_text.h"
#include "support/system_reason.h"

namespace fs = std::filesystem;

namespace BuildPkg {
namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void PointAtFactoryFile(PkgFileInfo& record, const fs::path& factory_file) {
    record.type = "CODE";
    record.file = Support::TextFromPath(factory_file);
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
    Support::OutFile file;
    const bool written = file.Create(out_dir / kCompositionFileName) &&
                         file.Write(printed.get(), std::strlen(printed.get())) && file.Close();
    if (!written) SPDLOG_WARN("pkg composition could not be written into {}", Support::TextFromPath(out_dir));
}

// Extracts the entry's data to path, or makes an empty file there for an
// entry without data.
Errors::Failure WriteMemberFile(PkgReader& reader, const PkgFileInfo& entry, const fs::path& path,
                                 StreamBuffer& buffer, PkgInfo& info) {
    errno = 0;
    if (entry.code_size == 0) {
        Support::OutFile empty;
        if (!empty.Create(path) || !empty.Close()) {
            return Errors::LoggedFailure("[Unpack() Error] Can't open file:" + Support::TextFromPath(path) +
                                Support::SystemReason(errno));
        }
        return {};
    }
    const std::optional<uint64_t> copied = reader.CopyRange(entry.code_offset, entry.code_size, path, buffer);
    const int error = errno;
    if (!copied) {
        return Errors::LoggedFailure("[Unpack() Error] Can't open file:" + Support::TextFromPath(path) +
                            Support::SystemReason(error));
    }
    if (StartsWith(entry.file, "md_")) {
        SPDLOG_INFO("md_");
        info.versionText = Tools::ReadVersionText(path);
    }
    if (*copied < entry.code_size) {
        return Errors::LoggedFailure("[Unpack() Error] Can't extract file:" + Support::TextFromPath(path) +
                            Support::SystemReason(error));
    }
    return {};
}

}  // namespace

Errors::Failure Unpacker::Unpack(const fs::path& pkg_path, PkgInfo& info, const fs::path& out_dir,
                                  const StationList& stations) {
    PkgReader reader;
    StreamBuffer buffer;
    // Nothing is written before the whole package has passed its checks.
    if (Errors::Failure error = reader.OpenAndCheck(pkg_path, buffer)) return error;

    info.project = reader.Head().project;
    info.sha256 = reader.Sha256();

    if (!fs::exists(out_dir) && !fs::create_directories(out_dir)) {
        return Errors::LoggedFailure("create directory failed: " + Support::TextFromPath(out_dir));
    }

    uint64_t position = kPacHeadSize + uint64_t{kPacFileInfoSize} * reader.Head().file_count;
    const fs::path factory_file = out_dir / kFactoryFileName;

    for (const PkgFileInfo& entry : reader.Table()) {
        // In memory a member has no file until it is extracted, and its data
        // is no longer at an offset of the package.
        PkgFileInfo record = entry;
        record.file.clear();
        record.code_offset = 0;
        SPDLOG_INFO("id:{},pkg:{}", Support::EscapeControlBytes(record.id), Support::TextFromPath(pkg_path));

        if (record.id == "calibration") info.caliSize = entry.size;
        if (record.id == "factory") {
            errno = 0;
            if (!MakeFactoryFile(factory_file, stations())) {
                const std::string reason = Support::TextFromPath(factory_file) + Support::SystemReason(errno);
                SPDLOG_ERROR("can't create factory file: {}", reason);
                return Errors::Failure("can't create factory! " + reason);
            }
            info.factorySize = entry.size;
            PointAtFactoryFile(record, factory_file);
        }
        if (record.id == "factory_bak") PointAtFactoryFile(record, factory_file);
        if (WritesFile(entry)) {
            const fs::path member_file = out_dir / Support::PathFromText(entry.file);
            if (Errors::Failure error = WriteMemberFile(reader, entry, member_file, buffer, info)) return error;
            record.file = Support::TextFromPath(member_file);
            position += entry.code_size;
        }
        info.files.push_back(record);
    }

    if (position < reader.Head().pac_size) KeepComposition(reader, position, out_dir, buffer);
    return {};
}

}  // namespace BuildPkg
