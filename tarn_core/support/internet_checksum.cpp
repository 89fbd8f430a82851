// SPDX-License-Identifier: Apache-2.0
#include "support/internet_checksum.h"

#include <algorithm>
#include <cstring>

#include "support/byte_order.h"

namespace Support {

namespace {

// Eight bytes as a little-endian number: one load where the host stores
// numbers that way.
uint64_t LoadLe64(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
#else
    return GetLe64(p);
#endif
}

}  // namespace

uint16_t InternetChecksum(const uint8_t* data, size_t size) {
    // The sum of the little-endian 16-bit words, folded with end-around
    // carries. Since 2^16 leaves 1 modulo 0xFFFF, eight bytes can be added as
    // the two 32-bit halves of one word and folded at the end: the same
    // result at a fraction of the additions. Each block of at most 1 GiB
    // adds less than 2^60; folding at 32 bits after it (2^32 leaves 1 too)
    // keeps the sum from overflowing at any size.
    constexpr size_t kBlock = size_t{1} << 30;
    uint64_t sum = 0;
    size_t i = 0;
    while (size - i >= 8) {
        const size_t end = i + std::min((size - i) & ~size_t{7}, kBlock);
        for (; i < end; i += 8) {
            const uint64_t word = LoadLe64(data + i);
            sum += (word & 0xFFFFFFFF) + (word >> 32);
        }
        sum = (sum & 0xFFFFFFFF) + (sum >> 32);
    }
    for (; i + 1 < size; i += 2) sum += GetLe16(data + i);
    if (i < size) sum += data[i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

}  // namespace Support
