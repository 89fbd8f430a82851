// Opening and checking a package: head, file-info table and the package
// check, plus ranged copies of its bytes. Shared by Unpack and the package tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "buildpkg/pkg_format.h"
#include "support/error.h"

namespace BuildPkg {

// The one transfer buffer of an Unpack or BuildPkg call, allocated on first use.
class StreamBuffer {
public:
    uint8_t* Get();
    char* GetChars() { return reinterpret_cast<char*>(Get()); }

private:
    std::unique_ptr<uint8_t[]> _bytes;
};

// How CopyRange moves the bytes: inside the kernel where the file systems
// allow it and through the buffer for the rest, or all through the buffer.
enum class CopyWay { Kernel, Buffer };

class PkgReader {
public:
    // Opens the package and reads its head and table, in the order of checks
    // of the format: open, empty file, head, magic, size, file count, table.
    [[nodiscard]] Errors::ErrorPtr Open(const std::filesystem::path& path);

    // The package check over the bytes from the table offset to pac_size.
    // True for auth types without a check.
    [[nodiscard]] bool CheckAuth(StreamBuffer& buffer);

    // True when [offset, offset + size) lies within pac_size.
    [[nodiscard]] bool InPackage(uint64_t offset, uint64_t size) const;

    // Copies size bytes starting at offset into dest, created or emptied first.
    // Answers the bytes copied, or nothing when dest cannot be opened.
    [[nodiscard]] std::optional<uint64_t> CopyRange(uint64_t offset, uint64_t size, const std::filesystem::path& dest,
                                                    StreamBuffer& buffer, CopyWay way = CopyWay::Kernel);

    // Reads size bytes starting at offset into dest; false on a short read.
    [[nodiscard]] bool ReadRange(uint64_t offset, uint64_t size, uint8_t* dest);

    const PacHead_t& Head() const { return _head; }
    const std::vector<PacFileInfo_t>& Table() const { return _table; }

private:
    std::filesystem::path _path;
    std::ifstream _in;
    PacHead_t _head;
    std::vector<PacFileInfo_t> _table;
};

}  // namespace BuildPkg
