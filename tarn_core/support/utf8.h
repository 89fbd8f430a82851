// SPDX-License-Identifier: Apache-2.0
// Well-formed UTF-8, and JSON text made of any bytes.
#pragma once

#include <string>
#include <string_view>

namespace Support {

// The length of the well-formed UTF-8 sequence that starts text at, or 0
// when the byte there does not start one (a stray or missing continuation
// byte, an overlong form, a surrogate, a code above U+10FFFF).
size_t Utf8SequenceAt(std::string_view text, size_t at);

// True when text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// text made well-formed UTF-8 in a way that can be undone: each byte 0xNN
// that is not part of a well-formed sequence becomes the private-use
// character U+EF00+NN (U+EF80..U+EFFF), and a character of that range that
// was already there is written the same way, byte by byte. A reader gets
// the original bytes back by turning every U+EF80..U+EFFF into its low
// byte. Well-formed text without such characters is returned unchanged;
// ASCII never changes, so a JSON text stays JSON with only its strings'
// contents touched.
std::string EscapedUtf8(std::string_view text);

}  // namespace Support
