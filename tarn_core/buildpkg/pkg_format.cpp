// SPDX-License-Identifier: Apache-2.0
// Little-endian field access for the package head and file-info records.
#include "buildpkg/pkg_format.h"

#include <cstring>

#include "support/byte_order.h"

namespace BuildPkg {
namespace {

using Support::GetLe;
using Support::PutLe;

// Translates between package records and their in-memory structs at fixed byte offsets, with a
// decoder and an encoder for each record that must keep the same offsets. Numbers go through GetLe
// and PutLe, texts through GetText and PutText. Nothing is validated here, and the caller provides
// a buffer of the full record size. Decoding and encoding again need not restore identical bytes,
// since whatever follows a text's first zero is dropped.
std::string GetText(const uint8_t* p, size_t field) {
    const void* nul = std::memchr(p, 0, field);
    size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : field;
    return std::string(reinterpret_cast<const char*>(p), length);
}

void PutText(uint8_t* p, const std::string& text, size_t field) {
    std::memset(p, 0, field);
    // At least one zero always stays at the end: a text of 32 or more bytes in a 32-byte field is
    // cut to 31.
    std::memcpy(p, text.data(), text.size() < field ? text.size() : field - 1);
}

}  // namespace

PacHead_t DecodeHead(const uint8_t* b) {
    PacHead_t head;
    head.magic = static_cast<uint32_t>(GetLe(b + 0, 4));
    head.format = static_cast<uint32_t>(GetLe(b + 4, 4));
    head.pac_size = GetLe(b + 8, 8);
    head.project = GetText(b + 16, kProjectNameField);
    // Each text field ends where the next field begins: 16 + 32 = 48 and 48 + 32 = 80. Changing a
    // field size means moving every offset after it, here and in EncodeHead.
    head.version = GetText(b + 48, kVersionField);
    head.table_offset = static_cast<uint32_t>(GetLe(b + 80, 4));
    head.file_count = static_cast<uint32_t>(GetLe(b + 84, 4));
    head.auth_type = static_cast<uint32_t>(GetLe(b + 88, 4));
    head.crc = static_cast<uint32_t>(GetLe(b + 92, 4));
    head.md5 = GetText(b + 96, kMd5Field);
    return head;
}

void EncodeHead(const PacHead_t& head, uint8_t* b) {
    std::memset(b, 0, kPacHeadSize);
    PutLe(b + 0, head.magic, 4);
    PutLe(b + 4, head.format, 4);
    PutLe(b + 8, head.pac_size, 8);
    PutText(b + 16, head.project, kProjectNameField);
    PutText(b + 48, head.version, kVersionField);
    PutLe(b + 80, head.table_offset, 4);
    PutLe(b + 84, head.file_count, 4);
    PutLe(b + 88, head.auth_type, 4);
    PutLe(b + 92, head.crc, 4);
    PutText(b + 96, head.md5, kMd5Field);
}

PkgFileInfo DecodeFileInfo(const uint8_t* b) {
    PkgFileInfo info;
    info.id = GetText(b + 0, kIdField);
    info.type = GetText(b + 32, kTypeField);
    info.file = GetText(b + 64, kFileNameField);
    info.code_offset = GetLe(b + 320, 8);
    info.code_size = GetLe(b + 328, 8);
    info.base = GetLe(b + 336, 8);
    info.size = GetLe(b + 344, 8);
    info.part_id = GetText(b + 352, kPartIdField);
    // Narrowing keeps the stored bit pattern, so FF FF FF FF reads as -1.
    info.flag = static_cast<int32_t>(GetLe(b + 424, 4));
    info.select = static_cast<int32_t>(GetLe(b + 428, 4));
    info.erase = static_cast<uint32_t>(GetLe(b + 432, 4));
    return info;
}

void EncodeFileInfo(const PkgFileInfo& info, uint8_t* b) {
    // The fields end at byte 436 of 464. The 28 bytes after them are ignored when decoding and are
    // set only by this clearing.
    std::memset(b, 0, kPacFileInfoSize);
    PutText(b + 0, info.id, kIdField);
    PutText(b + 32, info.type, kTypeField);
    PutText(b + 64, info.file, kFileNameField);
    PutLe(b + 320, info.code_offset, 8);
    PutLe(b + 328, info.code_size, 8);
    PutLe(b + 336, info.base, 8);
    PutLe(b + 344, info.size, 8);
    PutText(b + 352, info.part_id, kPartIdField);
    // Going through uint32_t keeps a negative value from being sign-extended if it is widened: -1
    // becomes 0xFFFFFFFF, which DecodeFileInfo turns back into -1.
    PutLe(b + 424, static_cast<uint32_t>(info.flag), 4);
    PutLe(b + 428, static_cast<uint32_t>(info.select), 4);
    PutLe(b + 432, info.erase, 4);
}

}  // namespace BuildPkg
