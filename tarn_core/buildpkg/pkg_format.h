// SPDX-License-Identifier: Apache-2.0
// The on-disk records of a package file: the 136-byte head and the 464-byte
// file-info entries, with explicit little-endian encoding so the layout does
// not depend on the compiler's struct packing or the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace BuildPkg {

constexpr uint32_t PAC_MAGIC = 0x5C6D8E9F;
constexpr size_t kPacHeadSize = 136;
constexpr size_t kPacFileInfoSize = 464;
constexpr size_t kStreamBufferSize = 10 * 1024 * 1024;  // member data, trailer and check range

// Sizes of the fixed text fields, terminating zero included.
constexpr size_t kProjectNameField = 32;
constexpr size_t kVersionField = 32;
constexpr size_t kMd5Field = 40;
constexpr size_t kIdField = 32;
constexpr size_t kTypeField = 32;
constexpr size_t kFileNameField = 256;
constexpr size_t kPartIdField = 72;

enum AuthType : uint32_t { kAuthNone = 0, kAuthMd5 = 1, kAuthCrc16 = 2 };

struct PacHead_t {
    uint32_t magic = 0;
    uint32_t format = 0;
    uint64_t pac_size = 0;
    std::string project;
    std::string version;
    uint32_t table_offset = 0;
    uint32_t file_count = 0;
    uint32_t auth_type = 0;
    uint32_t crc = 0;
    std::string md5;
};

// One package member, as the file-info table stores it and as the library
// keeps it in memory (after extraction `file` is a full path).
struct PkgFileInfo {
    std::string id;
    std::string type;
    std::string file;
    uint64_t code_offset = 0;
    uint64_t code_size = 0;
    uint64_t base = 0;
    uint64_t size = 0;
    std::string part_id;
    int32_t flag = 0;
    int32_t select = 0;
    uint32_t erase = 0;
};

// Decoding reads each text field up to its first zero byte or its end,
// whichever comes first. Encoding expects texts that fit their fields (the
// writer checks that) and zero-fills the rest.
PacHead_t DecodeHead(const uint8_t* bytes);
void EncodeHead(const PacHead_t& head, uint8_t* bytes);
// A record of the file-info table (kPacFileInfoSize bytes).
PkgFileInfo DecodeFileInfo(const uint8_t* bytes);
void EncodeFileInfo(const PkgFileInfo& info, uint8_t* bytes);

}  // namespace BuildPkg
