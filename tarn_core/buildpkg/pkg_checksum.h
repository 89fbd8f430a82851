// The package checks of the package format: MD5 and CRC-16/ARC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace BuildPkg {

// Reflected CRC-16, polynomial 0xA001, initial value 0, no final XOR.
class Crc16Arc {
public:
    void Update(const uint8_t* data, size_t size);
    uint16_t Value() const { return _crc; }

private:
    uint16_t _crc = 0;
};

// Incremental MD5 from the platform's library (OpenSSL's libcrypto on
// Linux, CNG on Windows).
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void Update(const uint8_t* data, size_t size);
    std::string HexDigest();  // 32 lower-case hexadecimal digits

private:
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace BuildPkg
