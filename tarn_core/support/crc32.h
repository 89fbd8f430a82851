// SPDX-License-Identifier: Apache-2.0
// CRC-32 (the zlib polynomial), over data given in one or more pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace Support {

// crc is the value of the pieces before (0 for the first).
uint32_t Crc32(uint32_t crc, const void* data, size_t size);

// Size and CRC-32 of a whole file; nothing when it cannot be read.
struct FileDigest {
    uint64_t size = 0;
    uint32_t crc = 0;
};
std::optional<FileDigest> DigestOfFile(const std::filesystem::path& path);

}  // namespace Support
