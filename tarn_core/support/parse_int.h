// SPDX-License-Identifier: Apache-2.0
// Decimal text to int32 with the usual string-to-int rules: leading blanks
// and a sign accepted, trailing text ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Tools {

// Empty when the text does not start with a number or the number does not
// fit 32 bits.
std::optional<int32_t> ParseInt32(const std::string& text);

// For the few callers whose own callers expect the standard library's
// failure: throws std::invalid_argument ("invalid stoi argument") or
// std::out_of_range ("stoi argument out of range").
int32_t ParseInt32OrThrow(const std::string& text);

}  // namespace Tools
