// SPDX-License-Identifier: Apache-2.0
// Package head and table checks, the package check, the members' layout and
// file names, and ranged reads.
#include "buildpkg/pkg_reader.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include "buildpkg/factory_file.h"
#include "buildpkg/pkg_checksum.h"
#include "support/hex_text.h"
#include "support/logged_error.h"
#include "support/out_file.h"
#include "support/path_text.h"
#include "support/regular_file.h"
#include "support/system_reason.h"

namespace fs = std::filesystem;

namespace BuildPkg {
namespace {

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// A member's file name comes from the package and becomes a path below the
// output directory: it must name a plain file right there.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           !Support::PathFromText(name).has_root_name();
}

bool IsFactoryMember(const PkgFileInfo& entry) { return entry.id == "factory" || entry.id == "factory_bak"; }

// The reader writes pkg_composition.json and zel_factory.bin itself. Only the
// factory members may carry data named zel_factory.bin: a package with them
// that was loaded and built again stores their file so.
bool IsTakenByTheReader(const PkgFileInfo& entry) {
    return entry.file == kCompositionFileName || (entry.file == kFactoryFileName && !IsFactoryMember(entry));
}

// What one file of the output directory receives from the extraction.
struct Block {
    bool generated = false;  // zel_factory.bin as built from Factory.json
    uint64_t offset = 0;
    uint64_t size = 0;
};

Errors::Failure InvalidName(const std::string& name) {
    return Errors::LoggedFailure("[Unpack() Error] invalid file name:" + Support::EscapeControlBytes(name));
}

}  // namespace

bool WritesFile(const PkgFileInfo& entry) {
    return entry.code_size != 0 || (entry.flag != 0 && entry.file.find("bin") != std::string::npos);
}

uint8_t* StreamBuffer::Get() {
    if (!_bytes) _bytes.reset(new uint8_t[kStreamBufferSize]);
    return _bytes.get();
}

Errors::Failure PkgReader::OpenAndCheck(const fs::path& path, StreamBuffer& buffer, const PieceSink& sink) {
    if (Errors::Failure error = Open(path)) return error;
    // The names and ranges first: the pass hands bytes on to be written.
    if (Errors::Failure error = CheckMembers(buffer)) return error;
    return CheckAuth(buffer, sink);
}

Errors::Failure PkgReader::Open(const fs::path& path) {
    _path = path;
    // A FIFO or a device would block the open or never end.
    errno = 0;
    const Support::FileCheck kind = Support::CheckRegularFile(path);
    if (kind == Support::FileCheck::kNotRegular) {
        return Errors::LoggedFailure("[Unpack() Error] not a regular file:" + Support::TextFromPath(path));
    }
    if (kind == Support::FileCheck::kCannotOpen) {
        return Errors::LoggedFailure("[Unpack() Error] Can't open file:" + Support::TextFromPath(path) +
                            Support::SystemReason(errno));
    }
    _in.open(path, std::ios::binary);
    if (!_in) return Errors::LoggedFailure("[Unpack() Error] Can't open file:" + Support::TextFromPath(path));

    _in.seekg(0, std::ios::end);
    const std::streamoff real_size = _in.tellg();
    if (real_size <= 0) return Errors::LoggedFailure("[Unpack() Error] 0 length file:" + Support::TextFromPath(path));
    _in.seekg(0);

    uint8_t head[kPacHeadSize];
    if (!_in.read(reinterpret_cast<char*>(head), sizeof head))
        return Errors::LoggedFailure("[Unpack() Error] not find  PacHead_t");
    _head = DecodeHead(head);

    if (_head.magic != PAC_MAGIC) {
        SPDLOG_ERROR("[Unpack Error] PAC_MAGIC: ({}) and pkg_head.magic:({}) are dismatched!", PAC_MAGIC, _head.magic);
        return Errors::Failure("[Unpack() Error] magic num is dismatched!");
    }
    if (_head.pac_size != static_cast<uint64_t>(real_size)) {
        SPDLOG_ERROR("pkg_head.pac_size({}) and pkg_size({}) are dismatched!", _head.pac_size, real_size);
        return Errors::Failure("[Unpack() Error] pkg file size is  dismatched");
    }
    if (_head.file_count == 0) return Errors::LoggedFailure("[Unpack() Error] no files in pkg file");
    // A table that starts inside the head would read head bytes as members.
    if (_head.table_offset < kPacHeadSize) {
        return Errors::LoggedFailure("[Unpack() Error] invalid table offset:" + std::to_string(_head.table_offset));
    }

    _in.seekg(_head.table_offset);
    if (!_in || _in.tellg() != static_cast<std::streamoff>(_head.table_offset))
        return Errors::LoggedFailure("seek pkg file fail");

    // A table that cannot fit in the file is a short read; refuse it before
    // allocating room for a count taken from the file.
    const uint64_t table_size = uint64_t{_head.file_count} * kPacFileInfoSize;
    if (table_size > _head.pac_size - std::min<uint64_t>(_head.table_offset, _head.pac_size)) {
        return Errors::LoggedFailure("load file info in pkg fail");
    }
    std::vector<uint8_t> table(table_size);
    if (!_in.read(reinterpret_cast<char*>(table.data()), static_cast<std::streamsize>(table.size()))) {
        return Errors::LoggedFailure("load file info in pkg fail");
    }
    _table.clear();
    for (uint32_t i = 0; i < _head.file_count; ++i) _table.push_back(DecodeFileInfo(&table[i * kPacFileInfoSize]));
    return {};
}

// One pass over the whole file: the SHA-256 that names the package in the
// records and that its signature covers, the package's own check of what
// follows the head, and the bytes that are unpacked.
Errors::Failure PkgReader::CheckAuth(StreamBuffer& buffer, const PieceSink& sink) {
    const auto failed = [] { return Errors::LoggedFailure("check pkg auth fail"); };
    if (!AuthTypeKnown()) {
        SPDLOG_WARN("auth type {} of {} is unknown: the package was not checked", _head.auth_type,
                    Support::TextFromPath(_path));
    }
    const bool md5_check = _head.auth_type == kAuthMd5;
    const bool crc_check = _head.auth_type == kAuthCrc16;
    if ((md5_check || crc_check) && _head.table_offset > _head.pac_size) return failed();

    Support::Digest sha256(Support::Digest::kSha256);
    Md5 md5;
    Crc16Arc crc;
    _in.clear();
    _in.seekg(0);
    for (uint64_t at = 0; at < _head.pac_size;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(_head.pac_size - at, kStreamBufferSize));
        if (!_in.read(buffer.GetChars(), static_cast<std::streamsize>(piece))) return failed();
        sha256.Update(buffer.Get(), piece);
        if (sink) {
            if (Errors::Failure error = sink(at, buffer.Get(), piece)) return error;
        }
        // The check covers the table and what follows it.
        const size_t skip = static_cast<size_t>(std::min<uint64_t>(piece, _head.table_offset > at ? _head.table_offset - at : 0));
        if (md5_check) md5.Update(buffer.Get() + skip, piece - skip);
        if (crc_check) crc.Update(buffer.Get() + skip, piece - skip);
        at += piece;
    }
    _sha256_digest = sha256.Bytes();
    _sha256 = Support::HexText(reinterpret_cast<const uint8_t*>(_sha256_digest.data()), _sha256_digest.size());
    if (md5_check && !SameTextIgnoringCase(md5.HexDigest(), _head.md5)) return failed();
    if (crc_check && _head.crc != crc.Value()) return failed();
    return {};
}

// Every member's data lies after the table and inside the package, and no
// two members put different data into one file: otherwise a partition would
// be burned with another member's bytes, or with bytes of the head or table.
Errors::Failure PkgReader::CheckMembers(StreamBuffer& buffer) {
    const uint64_t table_end = uint64_t{_head.table_offset} + uint64_t{kPacFileInfoSize} * _head.file_count;
    std::map<std::string, Block> files;
    auto claim = [&](const std::string& name, const Block& block) {
        const auto [known, fresh] = files.emplace(name, block);
        if (fresh) return true;
        Block& earlier = known->second;
        // A data-less member's record reads nothing from its file.
        if (!earlier.generated && earlier.size == 0) {
            earlier = block;
            return true;
        }
        if (earlier.generated || block.generated) return earlier.generated == block.generated;
        return earlier.size == block.size &&
               (earlier.offset == block.offset || SameBytes(earlier.offset, block.offset, block.size, buffer));
    };

    for (const PkgFileInfo& entry : _table) {
        const bool data = entry.code_size != 0;
        // "factory" builds zel_factory.bin, unless its own data goes there.
        const bool own_factory_data = data && entry.file == kFactoryFileName;
        if (entry.id == "factory" && !own_factory_data && !claim(kFactoryFileName, Block{true})) {
            return InvalidName(kFactoryFileName);
        }
        if (!WritesFile(entry)) continue;
        if (!IsPlainFileName(entry.file) || IsTakenByTheReader(entry)) return InvalidName(entry.file);
        Block block;
        if (data) {
            if (entry.code_offset < table_end || entry.code_size > _head.pac_size ||
                entry.code_offset > _head.pac_size - entry.code_size) {
                return Errors::LoggedFailure("[Unpack() Error] invalid data range:" + Support::EscapeControlBytes(entry.file));
            }
            block = Block{false, entry.code_offset, entry.code_size};
        }
        if (!claim(entry.file, block)) return InvalidName(entry.file);
    }
    return {};
}

bool PkgReader::SameBytes(uint64_t first, uint64_t second, uint64_t size, StreamBuffer& buffer) {
    const uint64_t half = kStreamBufferSize / 2;
    uint8_t* a = buffer.Get();
    uint8_t* b = a + half;
    for (uint64_t done = 0; done < size;) {
        const uint64_t piece = std::min(size - done, half);
        if (!ReadRange(first + done, piece, a) || !ReadRange(second + done, piece, b)) return false;
        if (std::memcmp(a, b, static_cast<size_t>(piece)) != 0) return false;
        done += piece;
    }
    return true;
}

bool PkgReader::ReadRange(uint64_t offset, uint64_t size, uint8_t* dest) {
    _in.clear();
    _in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(_in.read(reinterpret_cast<char*>(dest), static_cast<std::streamsize>(size)));
}

}  // namespace BuildPkg
