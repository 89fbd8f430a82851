// SPDX-License-Identifier: Apache-2.0
// A device's answer about sizes that does not fit what was asked ends the
// job with a code of its own, and a console line that names the partition
// and the sizes, so the operator sees the cause without the log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "burn/burn_cmd.h"

namespace Burn {

// The device's size of a partition (empty when its answer gave none) is not
// the package's: 275 ("PART SIZE ERROR").
void RefusePartitionSize(BurnCmd& cmd, const char* step, const std::string& partition,
                         std::optional<uint64_t> deviceSize, uint64_t packageSize);

// A read of `asked` bytes at `offset` of a partition brought `got`: 276
// ("READ LENGTH ERROR").
void RefuseReadLength(BurnCmd& cmd, const char* step, const std::string& partition, uint32_t asked, uint32_t got,
                      uint64_t offset);

}  // namespace Burn
