// Bytes as hexadecimal text: digests in the summaries and checks, and the
// hex dumps of the serial log.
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

}  // namespace Support
