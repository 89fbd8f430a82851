// Package head and table checks, the package check and ranged reads.
#include "buildpkg/pkg_reader.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

#include "buildpkg/file_copy.h"
#include "buildpkg/pkg_checksum.h"
#include "support/logged_error.h"

namespace fs = std::filesystem;

namespace BuildPkg {
namespace {

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

uint8_t* StreamBuffer::Get() {
    if (!_bytes) _bytes.reset(new uint8_t[kStreamBufferSize]);
    return _bytes.get();
}

Errors::ErrorPtr PkgReader::Open(const fs::path& path) {
    _path = path;
    _in.open(path, std::ios::binary);
    if (!_in) return Errors::Fail("[Unpack() Error] Can't open file:" + path.string());

    _in.seekg(0, std::ios::end);
    const std::streamoff real_size = _in.tellg();
    if (real_size <= 0) return Errors::Fail("[Unpack() Error] 0 length file:" + path.string());
    _in.seekg(0);

    uint8_t head[kPacHeadSize];
    if (!_in.read(reinterpret_cast<char*>(head), sizeof head))
        return Errors::Fail("[Unpack() Error] not find  PacHead_t");
    _head = DecodeHead(head);

    if (_head.magic != PAC_MAGIC) {
        SPDLOG_ERROR("[Unpack Error] PAC_MAGIC: ({}) and pkg_head.magic:({}) are dismatched!", PAC_MAGIC, _head.magic);
        return Errors::MakeError("[Unpack() Error] magic num is dismatched!");
    }
    if (_head.pac_size != static_cast<uint64_t>(real_size)) {
        SPDLOG_ERROR("pkg_head.pac_size({}) and pkg_size({}) are dismatched!", _head.pac_size, real_size);
        return Errors::MakeError("[Unpack() Error] pkg file size is  dismatched");
    }
    if (_head.file_count == 0) return Errors::Fail("[Unpack() Error] no files in pkg file");

    _in.seekg(_head.table_offset);
    if (!_in || _in.tellg() != static_cast<std::streamoff>(_head.table_offset))
        return Errors::Fail("seek pkg file fail");

    // A table that cannot fit in the file is a short read; refuse it before
    // allocating room for a count taken from the file.
    const uint64_t table_size = uint64_t{_head.file_count} * kPacFileInfoSize;
    if (table_size > _head.pac_size - std::min<uint64_t>(_head.table_offset, _head.pac_size)) {
        return Errors::Fail("load file info in pkg fail");
    }
    std::vector<uint8_t> table(table_size);
    if (!_in.read(reinterpret_cast<char*>(table.data()), static_cast<std::streamsize>(table.size()))) {
        return Errors::Fail("load file info in pkg fail");
    }
    _table.clear();
    for (uint32_t i = 0; i < _head.file_count; ++i) _table.push_back(DecodeFileInfo(&table[i * kPacFileInfoSize]));
    return nullptr;
}

bool PkgReader::CheckAuth(StreamBuffer& buffer) {
    if (_head.auth_type != kAuthMd5 && _head.auth_type != kAuthCrc16) return true;
    if (_head.table_offset > _head.pac_size) return false;

    Md5 md5;
    Crc16Arc crc;
    _in.clear();
    _in.seekg(_head.table_offset);
    uint64_t left = _head.pac_size - _head.table_offset;
    while (left > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kStreamBufferSize));
        if (!_in.read(buffer.GetChars(), static_cast<std::streamsize>(piece))) return false;
        if (_head.auth_type == kAuthMd5) {
            md5.Update(buffer.Get(), piece);
        } else {
            crc.Update(buffer.Get(), piece);
        }
        left -= piece;
    }
    if (_head.auth_type == kAuthMd5) return SameTextIgnoringCase(md5.HexDigest(), _head.md5);
    return _head.crc == crc.Value();
}

bool PkgReader::InPackage(uint64_t offset, uint64_t size) const {
    return size <= _head.pac_size && offset <= _head.pac_size - size;
}

std::optional<uint64_t> PkgReader::CopyRange(uint64_t offset, uint64_t size, const fs::path& dest, StreamBuffer& buffer,
                                             CopyWay way) {
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    if (!out) return std::nullopt;
    uint64_t copied = 0;
    // out has created the file; the kernel copy writes it through a handle of
    // its own, and out goes on from where that stopped.
    if (way == CopyWay::Kernel) {
        const KernelCopy kernel = CopyInKernel(_path, offset, size, dest);
        if (!kernel.refused) return kernel.copied;
        copied = kernel.copied;
        out.seekp(static_cast<std::streamoff>(copied));
    }
    _in.clear();
    _in.seekg(static_cast<std::streamoff>(offset + copied));
    while (copied < size) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(size - copied, kStreamBufferSize));
        _in.read(buffer.GetChars(), static_cast<std::streamsize>(piece));
        const auto got = static_cast<size_t>(_in.gcount());
        if (got > 0 && !out.write(buffer.GetChars(), static_cast<std::streamsize>(got))) break;
        copied += got;
        if (got < piece) break;
    }
    out.close();
    return out ? copied : 0;
}

bool PkgReader::ReadRange(uint64_t offset, uint64_t size, uint8_t* dest) {
    _in.clear();
    _in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(_in.read(reinterpret_cast<char*>(dest), static_cast<std::streamsize>(size)));
}

}  // namespace BuildPkg
