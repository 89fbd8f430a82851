// SPDX-License-Identifier: Apache-2.0
// The RFC 1071 Internet checksum: the frame check of the downloader and the
// last two bytes of zel_factory.bin.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Support {

// One's complement of the one's complement sum of little-endian 16-bit words;
// an odd last byte is the low byte of a final word.
uint16_t InternetChecksum(const uint8_t* data, size_t size);

}  // namespace Support
