// SPDX-License-Identifier: Apache-2.0
// MAC addresses as 48-bit numbers, so a pool of them is a range that
// counts up: 02:00:00:00:00:ff + 1 is 02:00:00:00:01:00.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Identity {

// "02:00:00:00:ff:ff" (hex digits of either case); nothing for any other form.
std::optional<uint64_t> ParseMac(const std::string& text);

// The address in lowercase, the first byte first.
std::string MacText(uint64_t mac);

}  // namespace Identity
