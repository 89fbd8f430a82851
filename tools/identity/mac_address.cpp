// SPDX-License-Identifier: Apache-2.0
#include "mac_address.h"

#include <cstdio>

namespace Identity {
namespace {

// Converts MAC addresses between colon-separated text and 48-bit numbers, the first byte in the
// highest bits. ParseMac checks the length, then reads each pair through HexDigit, whose -1 marks
// a character that is no hex digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<uint64_t> ParseMac(const std::string& text) {
    // Six pairs and five colons make 17 characters, so the indexes below stay inside the text.
    if (text.size() != 17) return std::nullopt;
    uint64_t mac = 0;
    for (size_t byte = 0; byte < 6; ++byte) {
        const size_t at = byte * 3;
        if (byte > 0 && text[at - 1] != ':') return std::nullopt;
        const int high = HexDigit(text[at]);
        const int low = HexDigit(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Each pair moves the earlier ones up eight bits: 02 then 0a gives 0x020a.
        mac = mac << 8 | static_cast<uint64_t>(high << 4 | low);
    }
    return mac;
}

std::string MacText(uint64_t mac) {
    // Room for 17 characters and the NUL; bits above the 48th are not shown.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", static_cast<unsigned>(mac >> 40 & 0xff),
                  static_cast<unsigned>(mac >> 32 & 0xff), static_cast<unsigned>(mac >> 24 & 0xff),
                  static_cast<unsigned>(mac >> 16 & 0xff), static_cast<unsigned>(mac >> 8 & 0xff),
                  static_cast<unsigned>(mac & 0xff));
    return text;
}

}  // namespace Identity
