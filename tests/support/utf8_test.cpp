// SPDX-License-Identifier: Apache-2.0
// Well-formed UTF-8 and the reversible escape of everything else.
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The reader's side of the escape: every U+EF80..U+EFFF back to its byte.
std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // An escape takes three bytes; when fewer remain, next becomes 0, the test below fails and
        // the byte is copied as it is.
        const auto next = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // The mask accepts both 0xBE and 0xBF: U+EF80..U+EFBF are EE BE 80..BF, and U+EFC0..U+EFFF
        // are EE BF 80..BF.
        if (lead == 0xEE && (next & 0xFE) == 0xBE) {
            // The low two bits of the second byte are the top two of the original. For EE BF 83, 3
            // << 6 is 0xC0, and with 0x03 it gives 0xC3.
            out += static_cast<char>(((next & 0x03) << 6) | (static_cast<unsigned char>(text[i + 2]) & 0x3F));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(Utf8Test, EscapedTextIsWellFormedAndGivesTheBytesBack) {
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"DEV-1 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\xA5", "DEV-1 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\xA5"},  // unchanged
        {"\xff\xfe\xc0\xaf", "\xEE\xBF\xBF\xEE\xBF\xBE\xEE\xBF\x80\xEE\xBE\xAF"},
        {"a\xC3", "a\xEE\xBF\x83"},                                                     // cut short
        {"\xED\xA0\x80", "\xEE\xBF\xAD\xEE\xBE\xA0\xEE\xBE\x80"},                         // a surrogate
        {"\xE0\x80\xAF", "\xEE\xBF\xA0\xEE\xBE\x80\xEE\xBE\xAF"},                         // overlong
        {"\xEE\xBE\x80", "\xEE\xBF\xAE\xEE\xBE\xBE\xEE\xBE\x80"},                         // U+EF80 itself
        {"\xEE\xBD\xBF", "\xEE\xBD\xBF"},                                               // U+EF7F is not ours
        {std::string("\0\x7f", 2), std::string("\0\x7f", 2)},
    };
    for (const auto& c : cases) {
        const std::string escaped = Support::EscapedUtf8(c.text);
        EXPECT_EQ(escaped, c.escaped);
        EXPECT_TRUE(Support::IsValidUtf8(escaped));
        // This is why U+EF80 in the input is itself escaped: left alone, it would come back as the
        // single byte 0x80.
        EXPECT_EQ(Unescaped(escaped), c.text);
    }
    // Bytes below 0x80 are valid text alone, and those from 0x80 up are not, so this loop takes
    // each of the 128 escapes once.
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(Unescaped(Support::EscapedUtf8(one)), one) << byte;
    }
}

}  // namespace
