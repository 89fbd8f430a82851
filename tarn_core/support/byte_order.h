// SPDX-License-Identifier: Apache-2.0
// Little-endian fields, as the device protocol and the package format store
// every number, read and written byte by byte whatever the host's order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Support {

inline uint64_t GetLe(const uint8_t* p, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) value = (value << 8) | p[i];
    return value;
}

inline void PutLe(uint8_t* p, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i, value >>= 8) p[i] = static_cast<uint8_t>(value & 0xFF);
}

inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(GetLe(p, 2)); }
inline uint32_t GetLe32(const uint8_t* p) { return static_cast<uint32_t>(GetLe(p, 4)); }
inline uint64_t GetLe64(const uint8_t* p) { return GetLe(p, 8); }

inline void PutLe16(uint8_t* p, uint16_t value) { PutLe(p, value, 2); }
inline void PutLe32(uint8_t* p, uint32_t value) { PutLe(p, value, 4); }
inline void PutLe64(uint8_t* p, uint64_t value) { PutLe(p, value, 8); }

}  // namespace Support
