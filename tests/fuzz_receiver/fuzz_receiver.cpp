// SPDX-License-Identifier: Apache-2.0
// Fuzz target for everything that reads device bytes: the frame receiver and
// the command layer's reply interpretation, fed in arbitrary chunks.
// Input: byte 0 picks the checksum mode (bit 0), whether to split (bit 1)
// and the seed of the chunk sizes; the rest is what the device sends.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "burn/burn_cmd.h"
#include "protocol/package.h"

namespace {

constexpr uint32_t kPort = 1;

struct Target {
    Target() {
        spdlog::set_level(spdlog::level::off);  // every incomplete chunk logs a line
        if (!cmd.Init(nullptr, kPort, 0, 0, nullptr)) std::abort();
    }
    Package::PackageContext receiver;
    Burn::BurnCmd cmd;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Target target;
    if (size == 0) return 0;
    const uint8_t control = data[0];
    ++data;
    --size;

    target.receiver.Reset();
    target.receiver.SetChecksumMode(control & 1);
    target.cmd.SetChecksumMode(control & 1);
    uint32_t rng = 0x9E3779B9u ^ control;
    for (size_t pos = 0; pos < size;) {
        size_t chunk = size - pos;
        if (control & 2) {
            rng ^= rng << 13;
            rng ^= rng >> 17;
            rng ^= rng << 5;
            chunk = std::min<size_t>(chunk, 1 + rng % 97);
        }
        Package::UnwrapPackage(target.receiver, data + pos, static_cast<uint32_t>(chunk));
        if (!target.receiver.Consistent()) std::abort();
        // Any verdict is fine for device bytes; only the bounds below matter.
        static_cast<void>(target.cmd.ProcessData(data + pos, static_cast<uint32_t>(chunk)));
        if (target.cmd.RecvLen() > Package::kFrameBufferSize) std::abort();
        pos += chunk;
    }
    return 0;
}
