// SPDX-License-Identifier: Apache-2.0
// A bounded reader of the two integers; every length is checked against
// what is left before a byte is taken.
#include "support/ecdsa_der.h"

#include <cstdint>

namespace Support {
namespace {

constexpr size_t kCoordinate = 32;

// One INTEGER at der[at]: a positive value of at most 32 bytes in minimal
// form, written right-aligned into out (32 bytes). Advances at.
bool ReadInteger(const std::string& der, size_t& at, char* out) {
    if (der.size() - at < 2 || static_cast<uint8_t>(der[at]) != 0x02) return false;
    size_t length = static_cast<uint8_t>(der[at + 1]);
    at += 2;
    if (length == 0 || length > kCoordinate + 1 || der.size() - at < length) return false;
    const auto first = static_cast<uint8_t>(der[at]);
    if (first & 0x80) return false;  // negative
    if (first == 0) {
        // A leading zero only where the next byte's top bit would make it negative.
        if (length == 1 || !(static_cast<uint8_t>(der[at + 1]) & 0x80)) return false;
        ++at;
        --length;
    }
    if (length > kCoordinate) return false;
    for (size_t i = 0; i < kCoordinate - length; ++i) out[i] = 0;
    for (size_t i = 0; i < length; ++i) out[kCoordinate - length + i] = der[at + i];
    at += length;
    return true;
}

}  // namespace

bool EcdsaDerToRaw(const std::string& der, std::string& raw) {
    // The sequence of two at most 35-byte integers fits a short-form length.
    if (der.size() < 2 || der.size() > 2 + 0x7F || static_cast<uint8_t>(der[0]) != 0x30 ||
        static_cast<uint8_t>(der[1]) != der.size() - 2) {
        return false;
    }
    std::string value(2 * kCoordinate, '\0');
    size_t at = 2;
    if (!ReadInteger(der, at, &value[0]) || !ReadInteger(der, at, &value[kCoordinate]) || at != der.size()) {
        return false;
    }
    raw = value;
    return true;
}

}  // namespace Support
