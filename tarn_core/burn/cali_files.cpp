// SPDX-License-Identifier: Apache-2.0
#include "burn/cali_files.h"

#include <fstream>

#include "burn/uid_log.h"
#include "support/hex_text.h"
#include "support/path_text.h"

namespace Burn {
namespace {

// Derives the names and log fields that tie saved data to one device. CaliFilePath builds on
// UidFileStem, so later jobs find a UID's files again, while UpdateUidLog patches the port's log
// in place.
constexpr size_t kMaxPlainUid = 64;
constexpr size_t kKeptPrefix = 32;

bool IsPlainChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// FNV-1a, 64 bits: stable across runs and builds, which is all the name needs.
uint64_t Fnv1a64(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

std::string UidFileStem(const std::string& uid) {
    bool plain = !uid.empty() && uid.size() <= kMaxPlainUid && uid != "." && uid != "..";
    for (char c : uid) plain = plain && IsPlainChar(c);
    if (plain) return uid;
    std::string stem;
    for (char c : uid) {
        if (stem.size() == kKeptPrefix) break;
        if (IsPlainChar(c) && c != '.') stem += c;
    }
    uint8_t hash[8];
    const uint64_t value = Fnv1a64(uid);
    for (int i = 0; i < 8; ++i) hash[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
    // '~' is not a plain character, so a reduced name cannot equal a UID that is used as it is.
    // "AB/1" gives "AB1~" and the hash, whose bytes run from the highest to the lowest.
    return stem + "~" + Support::HexText(hash, sizeof hash);
}

std::filesystem::path CaliFilePath(const std::string& workDir, const char* folder, const std::string& uid,
                                   const char* partition) {
    return Support::PathFromText(workDir) / folder / (UidFileStem(uid) + "_" + partition + ".bin");
}

std::string CaliLogPrefix(uint32_t port, const std::string& uid) {
    return "COM" + std::to_string(port) + "-UID:" + Support::EscapeControlBytes(uid) + ": ";
}

void UpdateUidLog(const std::string& workDir, int offset, const std::string& text, uint32_t port) {
    // Opening with both in and out neither creates nor empties the file.
    std::fstream log(UidLogPath(workDir, port), std::ios::binary | std::ios::in | std::ios::out);
    if (!log) return;
    // With offset 13, "ok" replaces the bytes 13 and 12 before the end, so the row keeps its
    // length.
    log.seekp(-offset, std::ios::end);
    log.write(text.data(), static_cast<std::streamsize>(std::min<size_t>(text.size(), 2)));
}

}  // namespace Burn
