// SPDX-License-Identifier: Apache-2.0
#include "support/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>

namespace Support {

// Feeds bytes into a running zlib CRC-32 and digests a whole file on top of that. DigestOfFile
// reads 64 KiB at a time and hands each result back as the next start value, so an empty file
// gives size 0 and CRC 0.
uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
    const auto* bytes = static_cast<const Bytef*>(data);
    uLong value = crc;
    while (size > 0) {
        // zlib takes a 32-bit length, so 2.5 GiB goes in as three pieces.
        const auto piece = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        value = crc32(value, bytes, piece);
        bytes += piece;
        size -= piece;
    }
    return static_cast<uint32_t>(value);
}

std::optional<FileDigest> DigestOfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    FileDigest digest;
    char chunk[64 * 1024];
    while (in) {
        in.read(chunk, sizeof chunk);
        const auto got = static_cast<size_t>(in.gcount());
        digest.crc = Crc32(digest.crc, chunk, got);
        digest.size += got;
    }
    // Reaching the end sets eof and fail but not bad.
    if (in.bad()) return std::nullopt;
    return digest;
}

}  // namespace Support
