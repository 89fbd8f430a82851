// CRC-16/ARC and MD5.
#include "buildpkg/pkg_checksum.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "support/hex_text.h"

namespace BuildPkg {
namespace {

std::array<uint16_t, 256> MakeCrc16Table() {
    std::array<uint16_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint16_t crc = static_cast<uint16_t>(n);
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

Md5::Md5() : _ctx(EVP_MD_CTX_new()) {
    if (!_ctx || EVP_DigestInit_ex(_ctx, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(_ctx);
        throw std::runtime_error("MD5 is not available");
    }
}

Md5::~Md5() { EVP_MD_CTX_free(_ctx); }

void Md5::Update(const uint8_t* data, size_t size) { EVP_DigestUpdate(_ctx, data, size); }

std::string Md5::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(_ctx, digest, &length);
    return Support::HexText(digest, length);
}

}  // namespace BuildPkg
