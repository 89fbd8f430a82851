// SPDX-License-Identifier: Apache-2.0
#include "burn/size_refusal.h"

#include <fmt/format.h>

#include "support/console.h"
#include "support/error_code.h"

namespace Burn {
namespace {

// Reports one refusal twice: on the console, tagged with the port and the code's text, and to the
// command object through Fail, whose result is dropped because the callers return nothing.
void Refuse(BurnCmd& cmd, uint32_t code, const char* step, const std::string& text) {
    Support::PrintLine(fmt::format("[COM {}] {}: {}", cmd.Port(), Errors::TransformErrorText(code), text));
    static_cast<void>(cmd.Fail(code, step, text));
}

}  // namespace

void RefusePartitionSize(BurnCmd& cmd, const char* step, const std::string& partition,
                         std::optional<uint64_t> deviceSize, uint64_t packageSize) {
    // An absent size reads "no size", which keeps it apart from a reported zero, "0 bytes".
    const std::string device = deviceSize ? fmt::format("{} bytes", *deviceSize) : std::string("no size");
    Refuse(cmd, Errors::PCK_ERR_PART_SIZE, step,
           fmt::format("partition {}: the device gives {}, the package {} bytes", partition, device, packageSize));
}

void RefuseReadLength(BurnCmd& cmd, const char* step, const std::string& partition, uint32_t asked, uint32_t got,
                      uint64_t offset) {
    // For example, 4096 asked at offset 8192 with 512 received gives "4096 bytes asked at offset
    // 0x2000, 512 came".
    Refuse(cmd, Errors::PCK_ERR_READ_LENGTH, step,
           fmt::format("partition {}: {} bytes asked at offset 0x{:X}, {} came", partition, asked, offset, got));
}

}  // namespace Burn
