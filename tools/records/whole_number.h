// SPDX-License-Identifier: Apache-2.0
// A stored whole number read back from its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Records {

// The value of text made of decimal digits only; nothing otherwise.
std::optional<uint64_t> WholeNumber(const std::string& text);

}  // namespace Records
