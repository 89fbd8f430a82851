// MD5 through Windows CNG (bcrypt): one hash object per digest.
#include <windows.h>
// bcrypt needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "buildpkg/pkg_checksum.h"
#include "support/hex_text.h"

namespace BuildPkg {

// Holds the CNG handles behind Md5: the constructor opens both, Update feeds the hash and
// HexDigest finishes it, once and after the last Update. The destructor releases the hash before
// the provider it was created from, and skips a handle that a failed constructor left null.
struct Md5::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Md5::Md5() : _state(std::make_unique<State>()) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&_state->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(_state->algorithm, &_state->hash, nullptr, 0, nullptr, 0, 0))) {
        throw std::runtime_error("MD5 is not available");
    }
}

Md5::~Md5() = default;

void Md5::Update(const uint8_t* data, size_t size) {
    while (size > 0) {
        // The length parameter is a 32-bit ULONG, so larger input is fed in pieces of at most 1
        // GiB: 2.5 GiB takes three calls.
        const auto piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
        BCryptHashData(_state->hash, const_cast<PUCHAR>(data), piece, 0);
        data += piece;
        size -= piece;
    }
}

std::string Md5::HexDigest() {
    UCHAR digest[16];
    BCryptFinishHash(_state->hash, digest, sizeof digest, 0);
    return Support::HexText(digest, sizeof digest);
}

}  // namespace BuildPkg
