// SPDX-License-Identifier: Apache-2.0
// Bytes as hexadecimal text: digests in the summaries and checks, the hex
// dumps of the serial log, and control bytes in names shown to a person.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Support {

enum class HexCase { Lower, Upper };

// Appends the two digits of one byte.
inline void AppendHexByte(std::string& out, uint8_t byte, HexCase letters = HexCase::Lower) {
    const char* digits = letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// Two digits per byte, no separators.
inline std::string HexText(const uint8_t* data, size_t size, HexCase letters = HexCase::Lower) {
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) AppendHexByte(text, data[i], letters);
    return text;
}

// The text with its control bytes (below 0x20, and 0x7F) as \xNN, so that a
// name taken from a file cannot break a line or steer a terminal when shown.
inline std::string EscapeControlBytes(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        shown += "\\x";
        AppendHexByte(shown, byte);
    }
    return shown;
}

}  // namespace Support
