// SPDX-License-Identifier: Apache-2.0
// CRC-16/ARC; MD5 is in md5_<platform>.cpp.
#include "buildpkg/pkg_checksum.h"

#include <array>

namespace BuildPkg {
namespace {

// Computes the CRC a byte at a time from a table of the 256 possible byte remainders. Update
// carries the running value in _crc, so data split over several calls gives the same result as one
// call.
std::array<uint16_t, 256> MakeCrc16Table() {
    std::array<uint16_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint16_t crc = static_cast<uint16_t>(n);
        // For n = 128, seven shifts leave 1 and the eighth gives 0xA001.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
        table[n] = crc;
    }
    return table;
}

}  // namespace

void Crc16Arc::Update(const uint8_t* data, size_t size) {
    static const std::array<uint16_t, 256> table = MakeCrc16Table();
    uint16_t crc = _crc;
    for (size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    _crc = crc;
}

}  // namespace BuildPkg
