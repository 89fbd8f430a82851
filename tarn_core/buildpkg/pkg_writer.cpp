// SPDX-License-Identifier: Apache-2.0
// Writing packages: BuildPkg (no check, no trailer) and the general writer
// with an optional MD5 or CRC-16 check and a composition trailer.
#include <spdlog/spdlog.h>

#include <fstream>
#include <string_view>
#include <system_error>

#include "buildpkg/pkg_checksum.h"
#include "buildpkg/pkg_format.h"
#include "buildpkg/pkg_reader.h"
#include "buildpkg/unpacker.h"
#include "support/logged_error.h"
#include "support/path_text.h"
#include "support/replacing_file.h"

namespace fs = std::filesystem;

namespace BuildPkg {
namespace {

// The file name stored for a member: the last component of its path. "\"
// separates components on Windows, where a path joined from the work
// directory holds both separators, and in a path without any "/"; otherwise
// it is a letter of a Linux file name.
std::string StoredFileName(std::string path) {
    const bool backslash_separates = fs::path::preferred_separator == '\\' || path.find('/') == std::string::npos;
    const std::string_view separators = backslash_separates ? "/\\" : "/";
    while (!path.empty() && separators.find(path.back()) != std::string_view::npos) path.pop_back();
    const size_t last = path.find_last_of(separators);
    return last == std::string::npos ? path : path.substr(last + 1);
}

// Texts must fit their fields with the terminating zero; a cut name would
// silently point at another member or partition.
Errors::Failure CheckFits(const char* field, const std::string& value, size_t field_size) {
    if (value.size() < field_size) return {};
    return Errors::LoggedFailure(std::string("[BuildPkg() Error] text too long for ") + field + ":" + value);
}

// Feeds the bytes that the package check covers to the chosen checksum.
class AuthSum {
public:
    explicit AuthSum(uint32_t type) : _type(type) {}
    void Update(const uint8_t* data, size_t size) {
        if (_type == kAuthMd5) _md5.Update(data, size);
        if (_type == kAuthCrc16) _crc.Update(data, size);
    }
    void Finish(PacHead_t& head) {
        head.auth_type = _type;
        if (_type == kAuthMd5) head.md5 = _md5.HexDigest();
        if (_type == kAuthCrc16) head.crc = _crc.Value();
    }

private:
    uint32_t _type;
    Md5 _md5;
    Crc16Arc _crc;
};

// Copies the first size bytes of source to out through the buffer.
enum class CopyResult { kOk, kOpen, kRead, kWrite };
CopyResult CopyFile(const fs::path& source, uint64_t size, Support::OutFile& out, StreamBuffer& buffer, AuthSum& sum) {
    std::ifstream in(source, std::ios::binary);
    if (!in) return CopyResult::kOpen;
    for (uint64_t left = size; left > 0;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kStreamBufferSize));
        if (!in.read(buffer.GetChars(), static_cast<std::streamsize>(piece))) return CopyResult::kRead;
        sum.Update(buffer.Get(), piece);
        if (!out.Write(buffer.Get(), piece)) return CopyResult::kWrite;
        left -= piece;
    }
    return CopyResult::kOk;
}

}  // namespace

Errors::Failure Unpacker::BuildPkg(const fs::path& out_path, const PkgInfo& info) {
    return WritePackage(out_path, info, PkgWriteOptions{});
}

Errors::Failure Unpacker::WritePackage(const fs::path& out_path, const PkgInfo& info, const PkgWriteOptions& options) {
    if (auto error = CheckFits("project name", info.project, kProjectNameField)) return error;
    for (const PkgFileInfo& member : info.files) {
        if (auto error = CheckFits("id", member.id, kIdField)) return error;
        if (auto error = CheckFits("type", member.type, kTypeField)) return error;
        if (auto error = CheckFits("file", StoredFileName(member.file), kFileNameField)) return error;
        if (auto error = CheckFits("part_id", member.part_id, kPartIdField)) return error;
    }
    uint64_t trailer_size = 0;
    if (!options.composition.empty()) {
        std::error_code ec;
        trailer_size = fs::file_size(options.composition, ec);
        if (ec)
            return Errors::LoggedFailure("[BuildPkg() Error] fail to open composition file: " +
                                Support::TextFromPath(options.composition));
    }

    // Written beside out_path and moved there only when complete: a failed
    // build leaves no partial package, and two builds never mix one.
    Support::ReplacingFile replacing(out_path);
    if (!replacing.Open()) return Errors::LoggedFailure("[BuildPkg() Error] Can't open file:" + Support::TextFromPath(out_path));
    Support::OutFile& out = replacing.File();

    PacHead_t head;
    head.magic = PAC_MAGIC;
    head.format = 1;
    head.project = info.project;
    head.version = "1.0.0001";
    head.table_offset = kPacHeadSize;
    head.file_count = static_cast<uint32_t>(info.files.size());

    std::vector<uint8_t> table(kPacFileInfoSize * info.files.size());
    uint64_t offset = kPacHeadSize + uint64_t{kPacFileInfoSize} * info.files.size();
    for (size_t i = 0; i < info.files.size(); ++i) {
        const PkgFileInfo& member = info.files[i];
        PkgFileInfo entry = member;
        entry.file = member.file.empty() ? std::string() : StoredFileName(member.file);
        entry.code_offset = member.code_size != 0 ? offset : 0;
        EncodeFileInfo(entry, &table[i * kPacFileInfoSize]);
        offset += member.code_size;
    }
    head.pac_size = offset + trailer_size;

    uint8_t head_bytes[kPacHeadSize];
    EncodeHead(head, head_bytes);
    if (!out.Write(head_bytes, sizeof head_bytes)) {
        return Errors::LoggedFailure("[BuildPkg() Error] fail to write head :" + Support::TextFromPath(out_path));
    }
    if (!out.Write(table.data(), table.size())) {
        return Errors::LoggedFailure("[BuildPkg() Error] fail to write file info :" + Support::TextFromPath(out_path));
    }

    AuthSum sum(options.auth_type);
    sum.Update(table.data(), table.size());
    StreamBuffer buffer;
    for (const PkgFileInfo& member : info.files) {
        if (member.code_size == 0) continue;
        switch (CopyFile(Support::PathFromText(member.file), member.code_size, out, buffer, sum)) {
            case CopyResult::kOk: break;
            case CopyResult::kOpen:
                return Errors::Failure("[BuildPkg() Error] fail to open bin file: " + member.file);
            case CopyResult::kRead:
                return Errors::Failure("[BuildPkg() Error] fail to read bin file: " + member.file);
            case CopyResult::kWrite:
                return Errors::Failure("[BuildPkg() Error] fail to write bin file data to buffer: " + member.file);
        }
    }
    if (trailer_size != 0 && CopyFile(options.composition, trailer_size, out, buffer, sum) != CopyResult::kOk) {
        return Errors::LoggedFailure("[BuildPkg() Error] fail to copy composition file: " +
                            Support::TextFromPath(options.composition));
    }

    if (options.auth_type != kAuthNone) {
        sum.Finish(head);
        EncodeHead(head, head_bytes);
        if (!out.WriteAt(0, head_bytes, sizeof head_bytes)) {
            return Errors::LoggedFailure("[BuildPkg() Error] fail to write head :" + Support::TextFromPath(out_path));
        }
    }
    if (!replacing.Commit())
        return Errors::LoggedFailure("[BuildPkg() Error] fail to close file :" + Support::TextFromPath(out_path));
    return {};
}

}  // namespace BuildPkg
