// SPDX-License-Identifier: Apache-2.0
// Plain file helpers used by the package reader and the controller.
#include "support/file_helpers.h"

#include <zlib.h>

#include <fstream>
#include <system_error>

#include "support/byte_order.h"

namespace Tools {

using Support::GetLe16;

// Splits text, and reads or patches files whose records start at offset 4. FindVersionRecord walks
// the record heads, and ReadVersionText opens the file again at the offset it returns. Failure to
// open shows as 0, false or an empty text.
std::vector<std::string> SplitString(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    if (separator.empty()) return {text};
    // The added separator closes the last piece inside the loop: "a,b" becomes "a,b,", and an
    // empty text gives one empty piece.
    const std::string whole = text + separator;
    size_t start = 0;
    for (size_t found = whole.find(separator); found != std::string::npos; found = whole.find(separator, start)) {
        pieces.push_back(whole.substr(start, found - start));
        start = found + separator.size();
    }
    return pieces;
}

uint32_t FileCrc32(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    in.seekg(4);
    uLong crc = crc32(0L, Z_NULL, 0);
    char chunk[64 * 1024];
    while (in) {
        in.read(chunk, sizeof chunk);
        // The last read usually falls short and fails the stream, but its bytes still count.
        if (in.gcount() > 0) crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk), static_cast<uInt>(in.gcount()));
    }
    return static_cast<uint32_t>(crc);
}

bool WriteAt(const std::filesystem::path& path, uint64_t offset, const std::string& bytes) {
    // Opening for both in and out keeps the existing content and fails on a missing file.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!file) return false;
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write error that appears only now is still seen below.
    file.close();
    return !file.fail();
}

uint64_t FindVersionRecord(const std::filesystem::path& path, uint16_t* body_length) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    in.seekg(4);
    unsigned char head[8];
    while (in.read(reinterpret_cast<char*>(head), sizeof head)) {
        const uint16_t tag = GetLe16(head);
        const uint16_t length = GetLe16(head + 2);
        if (tag == 98) {
            if (body_length) *body_length = length;
            // The position is just past the 8-byte head, so at least 12, which leaves 0 free to
            // mean none.
            return static_cast<uint64_t>(in.tellg());
        }
        // The length leaves out the head: a record at 4 with length 20 puts the next at 32.
        in.seekg(length, std::ios::cur);
    }
    return 0;
}

std::string ReadVersionText(const std::filesystem::path& path) {
    const uint64_t offset = FindVersionRecord(path);
    if (offset == 0) return {};
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string text;
    std::getline(in, text, '\0');
    return text;
}

uint32_t FileSize32(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return 0;
    // Opened at the end, so the position is the size; 4 GiB + 5 bytes gives 5.
    return static_cast<uint32_t>(static_cast<uint64_t>(in.tellg()));
}

void RemoveTree(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace Tools
