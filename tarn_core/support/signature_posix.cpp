// SPDX-License-Identifier: Apache-2.0
// Signatures through OpenSSL's libcrypto (EVP_PKEY over an EC key).
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <stdexcept>

#include "support/signature.h"

namespace Support {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using ContextPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// The type is tested first, so the group name is asked for only when the key is an EC key.
// "prime256v1" is OpenSSL's name for P-256.
bool IsP256(EVP_PKEY* key) {
    char group[32] = {};
    size_t length = 0;
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
           EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 && std::strcmp(group, "prime256v1") == 0;
}

// An encrypted private key is refused rather than prompting on the terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

KeyPtr ReadKey(const std::string& pem, bool private_key) {
    // The BIO reads pem in place without copying it, so pem has to outlive bio.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    KeyPtr key(nullptr, EVP_PKEY_free);
    // A text over the size limit is never parsed. It leaves key null and ends in the same error as
    // a text that is no PEM.
    if (bio && pem.size() <= kMaxKeyFileSize) {
        key.reset(private_key ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr)
                              : PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr));
    }
    // Errors stay on this thread's queue otherwise and confuse a later caller.
    ERR_clear_error();
    // The queue is empty by now, so the message comes from the kind of key asked for and not from
    // OpenSSL's own reason.
    if (!key)
        throw std::runtime_error(private_key ? "not a PEM private key (an encrypted key is not supported)"
                                             : "not a PEM public key");
    if (!IsP256(key.get())) throw std::runtime_error("not an ECDSA P-256 key");
    return key;
}

// init is EVP_PKEY_verify_init or EVP_PKEY_sign_init and has to run before the digest is set,
// which needs a chosen operation. Naming SHA-256 hashes nothing here: it says what the caller's 32
// bytes are. Failure of either step gives a null context, which both callers test.
ContextPtr DigestContext(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*)) {
    ContextPtr context(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    if (!context || init(context.get()) != 1 || EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1) {
        context.reset();
    }
    return context;
}

}  // namespace

struct PublicKey::State {
    // A KeyPtr holds its deleter as a function pointer and has no default constructor, so
    // make_unique<State>() depends on this initializer.
    KeyPtr key{nullptr, EVP_PKEY_free};
};

PublicKey::PublicKey(const std::string& pem) : _state(std::make_unique<State>()) {
    _state->key = ReadKey(pem, false);
    // With a null output, i2d_PUBKEY only reports the length, which sizes the buffer for the
    // second call.
    const int size = i2d_PUBKEY(_state->key.get(), nullptr);
    std::string der(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    // The second call advances the pointer it is given past the bytes written, so it gets a copy
    // and der's own pointer stays put.
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (size <= 0 || i2d_PUBKEY(_state->key.get(), &out) != size) throw std::runtime_error("cannot encode the key");
    _id = KeyIdOfDer(der);
}

// Defined here because unique_ptr can delete a State only where the type is complete.
PublicKey::~PublicKey() = default;

bool PublicKey::Verifies(const std::string& digest, const std::string& signature) const {
    if (digest.size() != kSha256Size || signature.empty() || signature.size() > kMaxSignatureSize) return false;
    // A new context for each call leaves the shared key as the only common state, which lets
    // several threads verify at once.
    const ContextPtr context = DigestContext(_state->key.get(), EVP_PKEY_verify_init);
    const bool good =
        context &&
        EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                        reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
    ERR_clear_error();
    return good;
}

std::string SignDigest(const std::string& private_pem, const std::string& digest) {
    if (digest.size() != kSha256Size) throw std::invalid_argument("a SHA-256 digest is 32 bytes");
    const KeyPtr key = ReadKey(private_pem, true);
    const ContextPtr context = DigestContext(key.get(), EVP_PKEY_sign_init);
    std::string signature(kMaxSignatureSize, '\0');
    // In: the room in the buffer. Out: the bytes written.
    size_t length = signature.size();
    if (!context || EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                                  reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) != 1) {
        ERR_clear_error();
        throw std::runtime_error("signing failed");
    }
    // DER length varies with r and s: two 32-byte integers without a padding byte take 2 + 34 + 34
    // = 70 bytes, and the spare zeros are cut off.
    signature.resize(length);
    return signature;
}

}  // namespace Support
