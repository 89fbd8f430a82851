// SPDX-License-Identifier: Apache-2.0
// The layout of a device's identity partition, as identity.json describes
// it: which bytes of the package's template hold a serial number, MAC
// addresses and check values. A layout is checked whole when it is read,
// so a line never starts burning with one that would stamp wrong images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "buildpkg/trust_store.h"

namespace Identity {

enum class FieldKind {
    kText,   // prefix + counter in decimal, zero-padded, then NUL bytes
    kMac,    // count consecutive MAC addresses, 6 bytes each
    kCrc32,  // CRC-32 of the image bytes [from, to), little-endian
};

struct Field {
    std::string name;
    FieldKind kind = FieldKind::kText;
    uint64_t offset = 0;
    uint64_t size = 0;  // the bytes the field covers from offset
    // text
    std::string prefix;
    unsigned digits = 0;
    // text and mac: the pool the values come from, both ends included
    // (counters, or MAC addresses as 48-bit numbers)
    uint64_t first = 0;
    uint64_t last = 0;
    unsigned count = 0;  // mac: addresses each device takes
    // crc32: the bytes it covers, to not included
    uint64_t from = 0;
    uint64_t to = 0;

    // Whether each device takes values of its own from this field's pool.
    bool TakesValues() const { return kind != FieldKind::kCrc32; }
    // How many values of the pool one device takes.
    uint64_t Step() const { return kind == FieldKind::kMac ? count : 1; }
};

struct Layout {
    std::string partition;      // the partition id of the template member
    std::vector<Field> fields;  // in the order of the file
};

// The layout in a JSON text; nothing, with error naming the fault, when the
// text is not JSON or not a sound layout (unknown or missing members,
// unknown kinds, empty or reversed ranges, fields that overlap).
std::optional<Layout> ParseLayout(const std::string& text, std::string& error);

// The layout in a file: its bytes are read first and then parsed. While
// store exists (trusted_keys/ beside Setting.json) those very bytes must
// carry a signature by a trusted key beside them (identity.json.sig, as a
// package's), so that nobody widens a pool on the line PC; error names the
// file and the check that failed.
std::optional<Layout> ReadLayoutFile(const std::filesystem::path& path, std::string& error,
                                     const BuildPkg::TrustStore& store = BuildPkg::TrustStore());

// Whether every field fits a template image of imageSize bytes; false with
// error naming the first field that does not.
[[nodiscard]] bool FitsImage(const Layout& layout, uint64_t imageSize, std::string& error);

// A name as messages show it: a JSON string, so no byte of it can pass for
// something else in a log line.
std::string Quoted(const std::string& name);

}  // namespace Identity
