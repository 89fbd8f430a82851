// SPDX-License-Identifier: Apache-2.0
#include "support/internet_checksum.h"

#include "support/byte_order.h"

namespace Support {

uint16_t InternetChecksum(const uint8_t* data, size_t size) {
    // 64 bits cannot overflow for any size a process can hold.
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 1 < size; i += 2) sum += GetLe16(data + i);
    if (i < size) sum += data[i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

}  // namespace Support
