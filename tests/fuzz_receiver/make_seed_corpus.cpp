// SPDX-License-Identifier: Apache-2.0
// Writes the seed corpus of the receiver fuzz target: well-formed replies of
// every kind in both checksum modes, and the damaged forms the receiver must
// survive (bad checksum, missing end byte, garbage, back-to-back frames).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/device_frame.h"
#include "protocol/package.h"

using Bytes = std::vector<uint8_t>;

// Each checksum mode yields fourteen files, so a full run writes seed_0 to seed_27, and a rerun
// into the same directory replaces them.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    int count = 0;
    // The control byte goes first because the fuzz target strips it before feeding the rest.
    // Binary mode keeps the 0x0A in uid from being expanded where line ends are translated.
    auto save = [&](uint8_t control, const Bytes& bytes) {
        std::ofstream out(dir / ("seed_" + std::to_string(count++)), std::ios::binary);
        out.put(static_cast<char>(control));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    const Bytes uid = {'D', 'E', 'V', ',', '"', '\n', '1'};
    // Longer than the target's largest chunk of 97 bytes, so a split frame with this payload
    // arrives in at least four pieces.
    const Bytes data(300, 0x7E);
    for (uint32_t mode : {0u, 1u}) {
        for (uint16_t cmd : {0x80, 0x81, 0x85, 0x8C, 0xB0, 0xB1, 0xB5, 0x22}) {
            save(static_cast<uint8_t>(mode), DeviceFrame(cmd, {}, mode));
        }
        save(static_cast<uint8_t>(mode | 2), DeviceFrame(0x83, uid, mode));
        save(static_cast<uint8_t>(mode | 2), DeviceFrame(0x82, data, mode));
        // 6 has the split bit set as 2 does; the extra bit only changes the seed, and so the chunk
        // sizes.
        save(static_cast<uint8_t>(mode | 6), DeviceFrame(0x84, {0, 0x10, 0, 0, 0, 0, 0, 0}, mode));
        Bytes bad = DeviceFrame(0x80, {1, 2, 3}, mode);
        // Flipping a bit always changes the byte, and the end byte after it stays intact.
        bad[bad.size() - 2] ^= 0x40;
        save(static_cast<uint8_t>(mode), bad);
        Bytes noEnd = DeviceFrame(0x82, {9, 9}, mode);
        // With its last byte gone, the first frame is still open when the next one starts.
        noEnd.pop_back();
        const Bytes next = DeviceFrame(0x81, {}, mode);
        noEnd.insert(noEnd.end(), next.begin(), next.end());
        save(static_cast<uint8_t>(mode | 2), noEnd);
        Bytes many = {0x00, 0x9F, 0x9F, 0x8E, 0x6D, 0x5C};
        for (uint16_t cmd : {0x80, 0x81, 0x82, 0x83}) {
            const Bytes f = DeviceFrame(cmd, {static_cast<uint8_t>(cmd)}, mode);
            many.insert(many.end(), f.begin(), f.end());
        }
        save(static_cast<uint8_t>(mode | 0x12), many);
    }
    std::printf("wrote %d seeds to %s\n", count, dir.c_str());
    return 0;
}
