// SPDX-License-Identifier: Apache-2.0
// Unpack: check a package, extract its members, build zel_factory.bin and
// keep the composition trailer as pkg_composition.json.
#include "buildpkg/unpacker.h"

#include <cjson/cJSON.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "buildpkg/factory_file.h"
#include "buildpkg/member_writer.h"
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
// a trailer that cannot be parsed is skipped.
void KeepComposition(const std::string& trailer, const fs::path& out_dir) {
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(
        cJSON_ParseWithLengthOpts(trailer.data(), trailer.size(), nullptr, false), cJSON_Delete);
    if (!json) return;
    std::unique_ptr<char, decltype(&cJSON_free)> printed(cJSON_Print(json.get()), cJSON_free);
    if (!printed) return;
    Support::OutFile file;
    const bool written = file.Create(out_dir / kCompositionFileName) &&
                         file.Write(printed.get(), std::strlen(printed.get())) && file.Close();
    if (!written) SPDLOG_WARN("pkg composition could not be written into {}", Support::TextFromPath(out_dir));
}

Errors::Failure CreateEmptyFile(const fs::path& path) {
    errno = 0;
    Support::OutFile empty;
    if (!empty.Create(path) || !empty.Close()) {
        return Errors::LoggedFailure("[Unpack() Error] Can't open file:" + Support::TextFromPath(path) +
                            Support::SystemReason(errno));
    }
    return {};
}

// Where the composition trailer starts: after the head, the table and the
// data of every member that writes a file.
uint64_t TrailerStart(const PkgReader& reader) {
    uint64_t position = kPacHeadSize + uint64_t{kPacFileInfoSize} * reader.Head().file_count;
    for (const PkgFileInfo& entry : reader.Table()) {
        if (WritesFile(entry)) position += entry.code_size;
    }
    return position;
}

}  // namespace

Errors::Failure Unpacker::Unpack(const fs::path& pkg_path, PkgInfo& info, const fs::path& out_dir,
                                  const StationList& stations, const TrustStore& store) {
    PkgReader reader;
    StreamBuffer buffer;
    MemberWriter writer;
    std::string trailer;
    uint64_t trailer_start = 0;
    bool keep_trailer = false;
    const bool made_out_dir = !fs::exists(out_dir);
    // The reader hands the pass's pieces over only once the head, the table
    // and the members' names and ranges have passed; the members are written
    // from that very read, and kept only when the package's own check and
    // its signature pass.
    auto take = [&](uint64_t at, const uint8_t* data, size_t size) -> Errors::Failure {
        if (at == 0) {
            if (made_out_dir && !fs::create_directories(out_dir)) {
                return Errors::LoggedFailure("create directory failed: " + Support::TextFromPath(out_dir));
            }
            for (const PkgFileInfo& entry : reader.Table()) {
                if (WritesFile(entry) && entry.code_size != 0) {
                    writer.Add(out_dir / Support::PathFromText(entry.file), entry.code_offset, entry.code_size);
                }
            }
            trailer_start = TrailerStart(reader);
            const uint64_t pac_size = reader.Head().pac_size;
            const uint64_t trailer_size = pac_size > trailer_start ? pac_size - trailer_start : 0;
            // A trailer larger than the transfer buffer is not kept.
            keep_trailer = trailer_size > 0 && trailer_size <= kStreamBufferSize;
            if (trailer_size > kStreamBufferSize) {
                SPDLOG_WARN("pkg composition of {} bytes is larger than the transfer buffer, skipped", trailer_size);
            }
        }
        const uint64_t end = at + size;
        if (keep_trailer && end > trailer_start) {
            const uint64_t from = std::max(at, trailer_start);
            trailer.append(reinterpret_cast<const char*>(data) + (from - at), static_cast<size_t>(end - from));
        }
        return writer.Take(at, data, size);
    };
    Errors::Failure error = reader.OpenAndCheck(pkg_path, buffer, take);
    if (!error) error = writer.Finish();
    if (!error) {
        info.signature = store.Check(reader.Sha256Digest(), SignaturePath(pkg_path));
        if (!info.signature.Loads()) {
            error = Errors::LoggedFailure("package refused, " + info.signature.Message() + ": " +
                                          Support::TextFromPath(pkg_path));
        }
    }
    if (error) {
        writer.Discard();
        std::error_code ignored;
        if (made_out_dir) fs::remove(out_dir, ignored);
        return error;
    }
    if (_checked_hook) _checked_hook();

    info.project = reader.Head().project;
    info.sha256 = reader.Sha256();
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
            if (!writer.Has(member_file)) {
                if (Errors::Failure failure = CreateEmptyFile(member_file)) return failure;
            }
            if (entry.code_size != 0 && StartsWith(entry.file, "md_")) {
                SPDLOG_INFO("md_");
                info.versionText = Tools::ReadVersionText(member_file);
            }
            record.file = Support::TextFromPath(member_file);
        }
        info.files.push_back(record);
    }

    if (!trailer.empty()) KeepComposition(trailer, out_dir);
    return {};
}

}  // namespace BuildPkg
