// SPDX-License-Identifier: Apache-2.0
// ECDSA P-256 signatures over a SHA-256 digest, DER-encoded: the form that
// `openssl dgst -sha256 -sign KEY.pem` writes, so that a release can be
// signed without our tools. Verifying with a PEM public key and the key's
// id on every platform; signing with a PEM private key where the platform
// layer offers it. One file per platform (OpenSSL's libcrypto, Windows CNG).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace Support {

constexpr size_t kSha256Size = 32;
// The longest DER form of a P-256 signature (two 33-byte integers in a
// sequence); a longer file is not a signature and is not read whole.
constexpr size_t kMaxSignatureSize = 72;
// A PEM public key is a few hundred bytes; a key file beyond this is refused.
constexpr size_t kMaxKeyFileSize = 16 * 1024;

// A trusted party's public key. Objects are immutable once made and may be
// used from several threads at once.
class PublicKey {
public:
    // Throws std::runtime_error when pem holds no ECDSA P-256
    // SubjectPublicKeyInfo ("-----BEGIN PUBLIC KEY-----").
    explicit PublicKey(const std::string& pem);
    ~PublicKey();
    PublicKey(const PublicKey&) = delete;
    PublicKey& operator=(const PublicKey&) = delete;

    // The first 16 lower-case hex digits of the SHA-256 of the DER
    // SubjectPublicKeyInfo: the same on every platform and for every PEM
    // spelling of the key.
    const std::string& Id() const { return _id; }

    // True when signature (DER) is this key's signature of digest (the
    // kSha256Size raw bytes). Anything malformed is simply false.
    [[nodiscard]] bool Verifies(const std::string& digest, const std::string& signature) const;

private:
    struct State;
    std::unique_ptr<State> _state;
    std::string _id;
};

// The key id of a DER SubjectPublicKeyInfo (shared by the platform files).
std::string KeyIdOfDer(const std::string& der);

// The DER signature of digest with the PEM private key (an unencrypted
// P-256 key as `openssl genpkey` or `openssl ecparam -genkey` writes it).
// Throws std::runtime_error with the reason when the key is unusable or the
// platform layer does not sign.
std::string SignDigest(const std::string& private_pem, const std::string& digest);

}  // namespace Support
