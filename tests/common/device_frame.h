// SPDX-License-Identifier: Apache-2.0
// A whole frame built with the project's own frame code, as either side of
// the line would send it (mode 1: sum checksum, 0: CRC-16).
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/package.h"

inline std::vector<uint8_t> DeviceFrame(uint16_t cmd, const std::vector<uint8_t>& payload = {}, uint32_t mode = 1) {
    Package::PackageContext ctx;
    ctx.SetChecksumMode(mode);
    std::vector<uint8_t> out(Package::kFrameBufferSize);
    uint32_t length = 0;
    if (!Package::WrapPackage(ctx, {cmd, static_cast<uint16_t>(payload.size()), payload.data()}, out.data(), length)) {
        return {};
    }
    out.resize(length);
    return out;
}
