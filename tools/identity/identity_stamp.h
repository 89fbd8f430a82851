// SPDX-License-Identifier: Apache-2.0
// One device's identity partition: the template with the device's own
// values written into the layout's fields.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "identity_layout.h"

namespace Identity {

// The values one device holds: for each field that takes values, by field
// name, its counter or the first MAC address of its block.
using Values = std::map<std::string, uint64_t>;

// The template with every text and mac field written from values, then
// every crc32 field computed, in the order of the layout. The template must
// fit the layout (FitsImage); nothing, with error, when values lack a field.
std::optional<std::vector<uint8_t>> Stamp(const Layout& layout, const std::vector<uint8_t>& image,
                                          const Values& values, std::string& error);

// The text a field's value stands for, as records and operators see it:
// "SN00000001", or a mac field's addresses separated by spaces.
std::string ValueText(const Field& field, uint64_t value);

}  // namespace Identity
