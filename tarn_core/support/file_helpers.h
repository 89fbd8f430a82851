// SPDX-License-Identifier: Apache-2.0
// Small file and text helpers of the package work: splitting option lists,
// the version record of a downloader image and in-place patches of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Tools {

// "a,,b" gives a, "" and b; a leading separator gives an empty first piece.
std::vector<std::string> SplitString(const std::string& text, const std::string& separator);

// CRC-32 (zlib's) of the bytes from offset 4 to the end; 0 when unreadable.
uint32_t FileCrc32(const std::filesystem::path& path);

// Overwrites bytes of an existing file in place; false when it cannot be
// opened or written.
[[nodiscard]] bool WriteAt(const std::filesystem::path& path, uint64_t offset, const std::string& bytes);

// Offset of the body of the first record with tag 98 (0x62) in a downloader
// image (records start at offset 4, each an 8-byte head: tag, body length,
// 4 unused bytes); 0 when there is none or the file cannot be read. The body
// length from that record's head goes to *body_length when asked for.
uint64_t FindVersionRecord(const std::filesystem::path& path, uint16_t* body_length = nullptr);

// The NUL-terminated version text at the start of that record's body; empty
// when there is no such record.
std::string ReadVersionText(const std::filesystem::path& path);

// File length truncated to 32 bits; 0 when the file cannot be opened.
uint32_t FileSize32(const std::filesystem::path& path);

// Removes a directory tree; file-system errors are ignored.
void RemoveTree(const std::filesystem::path& path);

}  // namespace Tools
