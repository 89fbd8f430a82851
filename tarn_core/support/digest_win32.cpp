// SPDX-License-Identifier: Apache-2.0
// Digests through Windows CNG (bcrypt): one hash object per digest.
#include <windows.h>
// bcrypt needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "support/digest.h"

namespace Support {

// Hashes through two CNG handles. The constructor opens a provider and creates a hash on it,
// Update feeds that hash, and Bytes finishes it into a buffer large enough for either algorithm.
struct Digest::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ULONG size = 0;
    ~State() {
        // The hash goes before the provider it was created from.
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Digest::Digest(Algorithm algorithm) : _state(std::make_unique<State>()) {
    const bool md5 = algorithm == kMd5;
    // BCryptFinishHash wants exactly the digest's length, so it is kept for Bytes.
    _state->size = md5 ? 16 : 32;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(
            &_state->algorithm, md5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(_state->algorithm, &_state->hash, nullptr, 0, nullptr, 0, 0))) {
        throw std::runtime_error(std::string(md5 ? "MD5" : "SHA-256") + " is not available");
    }
}

// Defined here because the unique_ptr can delete State only where it is complete.
Digest::~Digest() = default;

void Digest::Update(const void* data, size_t size) {
    auto bytes = static_cast<const UCHAR*>(data);
    while (size > 0) {
        // CNG lengths are 32-bit ULONGs, so larger input goes in pieces of at most 1 GiB.
        const auto piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
        BCryptHashData(_state->hash, const_cast<PUCHAR>(bytes), piece, 0);
        bytes += piece;
        size -= piece;
    }
}

std::string Digest::Bytes() {
    UCHAR digest[32];
    BCryptFinishHash(_state->hash, digest, _state->size, 0);
    return std::string(reinterpret_cast<const char*>(digest), _state->size);
}

}  // namespace Support
