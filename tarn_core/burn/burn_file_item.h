// SPDX-License-Identifier: Apache-2.0
// One entry of a burn file list: an image to write, a partition to read back
// or erase, or a closing step.
#pragma once

#include <cstdint>
#include <string>

#include "burn/burn_steps.h"

namespace Burn {

struct BurnFileItem {
    uint64_t size = 0;
    uint64_t offset = 0;
    uint64_t address = 0;
    uint64_t length = 0;
    const uint8_t* data = nullptr;  // parameter block, not owned
    std::string name;
    EntryType type = EntryType::Unknown;
    std::string path;
    std::string part_id;
    bool has_file = false;
};

}  // namespace Burn
