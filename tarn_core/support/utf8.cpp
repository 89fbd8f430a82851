// SPDX-License-Identifier: Apache-2.0
#include "support/utf8.h"

#include <cstdint>

namespace Support {

// at must be less than text.size(), because the lead byte is read unchecked. The lead byte gives
// the length and the first bits of the code.
size_t Utf8SequenceAt(std::string_view text, size_t at) {
    const auto lead = static_cast<uint8_t>(text[at]);
    size_t length = 0;
    uint32_t min = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // min is the smallest code that needs this length. C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        length = 2, min = 0x80, code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, code = lead & 0x07u;
    } else {
        // A continuation byte (80..BF) or F8..FF cannot lead a sequence.
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<uint8_t>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = (code << 6) | (next & 0x3Fu);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceAt(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string EscapedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // A length of 0 from here on means "escape".
        size_t length = Utf8SequenceAt(text, i);
        // U+EF80..U+EFFF is EE BE 80 .. EE BF BF.
        const bool escape_range = length == 3 && static_cast<uint8_t>(text[i]) == 0xEE &&
                                  (static_cast<uint8_t>(text[i + 1]) & 0xFE) == 0xBE;
        if (escape_range) length = 0;
        if (length > 0) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // A bad byte is escaped alone, so the next one is tried as a new start. A character of the
        // escape range gives three escapes, nine bytes in all.
        for (size_t end = i + (escape_range ? 3 : 1); i < end; ++i) {
            // ASCII never gets here, so code lies in EF80..EFFF and takes three bytes: FF becomes
            // U+EFFF, written EE BF BF.
            const uint32_t code = 0xEF00u | static_cast<uint8_t>(text[i]);
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

}  // namespace Support
