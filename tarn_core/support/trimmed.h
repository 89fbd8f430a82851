// SPDX-License-Identifier: Apache-2.0
// A text without the blanks around it.
#pragma once

#include <string>

namespace Tools {

// text with the spaces, tabs and line ends at either end removed.
inline std::string Trimmed(const std::string& text) {
    const char* const blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace Tools
