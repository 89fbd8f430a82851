// MD5 through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <stdexcept>

#include "buildpkg/pkg_checksum.h"
#include "support/hex_text.h"

namespace BuildPkg {

// Keeps the libcrypto context behind Md5: the constructor starts it, Update feeds it and HexDigest
// finishes it. Finishing ends the computation, so HexDigest is called once, after the last Update.
struct Md5::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Md5::Md5() : _state(std::make_unique<State>()) {
    // A throw here still frees the context, because _state is already built.
    if (!_state->ctx || EVP_DigestInit_ex(_state->ctx, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 is not available");
    }
}

Md5::~Md5() = default;

void Md5::Update(const uint8_t* data, size_t size) { EVP_DigestUpdate(_state->ctx, data, size); }

std::string Md5::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(_state->ctx, digest, &length);
    return Support::HexText(digest, length);
}

}  // namespace BuildPkg
