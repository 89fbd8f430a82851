// SPDX-License-Identifier: Apache-2.0
// Digests through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <stdexcept>

#include "support/digest.h"

namespace Support {

// Hashes through one libcrypto context, which the constructor sets up, Update feeds and Bytes
// finalises; the context lives as long as the Digest.
struct Digest::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(Algorithm algorithm) : _state(std::make_unique<State>()) {
    const EVP_MD* md = algorithm == kMd5 ? EVP_md5() : EVP_sha256();
    // When this throws, _state is already built, so its destructor still frees the context.
    if (!_state->ctx || EVP_DigestInit_ex(_state->ctx, md, nullptr) != 1) {
        throw std::runtime_error(std::string(algorithm == kMd5 ? "MD5" : "SHA-256") + " is not available");
    }
}

Digest::~Digest() = default;

void Digest::Update(const void* data, size_t size) { EVP_DigestUpdate(_state->ctx, data, size); }

std::string Digest::Bytes() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Sets length to 16 for MD5 or 32 for SHA-256.
    EVP_DigestFinal_ex(_state->ctx, digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace Support
