// SPDX-License-Identifier: Apache-2.0
// Whether a text is well-formed UTF-8.
#pragma once

#include <string_view>

namespace Support {

// True when text is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

}  // namespace Support
