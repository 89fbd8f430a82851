// SPDX-License-Identifier: Apache-2.0
// The host side of a simulated device, with no protocol code of the project
// above the checksums: frames built by hand and read back whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SimHarness {

using Bytes = std::vector<uint8_t>;

// 9F 8E 6D 5C | cmd | len | payload | checksum | 7E; mode 0 = CRC-16, 1 = sum.
Bytes Frame(uint16_t cmd, const Bytes& payload, int mode);
// The 88-byte form naming a partition.
Bytes PartitionForm(const std::string& id, uint64_t size);
Bytes U32(uint32_t value);

struct Reply {
    uint16_t cmd = 0;
    Bytes payload;
    bool checksumOk = false;
    Bytes raw;
};

class RawLine {
public:
    explicit RawLine(const std::string& path);
    ~RawLine();
    void Write(const Bytes& bytes);
    // The next whole frame; false when none arrived within limitMs (a
    // generous limit for a failing test, or the window of an expected silence).
    bool ReadReply(Reply& reply, int mode, int limitMs = 5000);
    // Request and reply in one step; cmd 0xFFFF when nothing came back.
    Reply Ask(uint16_t cmd, const Bytes& payload, int mode);
    // Reads whatever arrives within limitMs.
    Bytes ReadFor(int limitMs);

private:
    int _fd = -1;
    Bytes _pending;
};

}  // namespace SimHarness
