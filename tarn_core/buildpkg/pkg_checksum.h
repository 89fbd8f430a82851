// SPDX-License-Identifier: Apache-2.0
// The package checks of the package format: MD5 and CRC-16/ARC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/digest.h"

namespace BuildPkg {

// Reflected CRC-16, polynomial 0xA001, initial value 0, no final XOR.
class Crc16Arc {
public:
    void Update(const uint8_t* data, size_t size);
    uint16_t Value() const { return _crc; }

private:
    uint16_t _crc = 0;
};

// The package's MD5.
class Md5 : public Support::Digest {
public:
    Md5() : Digest(kMd5) {}
};

}  // namespace BuildPkg
