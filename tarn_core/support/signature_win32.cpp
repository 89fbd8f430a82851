// SPDX-License-Identifier: Apache-2.0
// Signatures through Windows CNG: crypt32 decodes the PEM and the
// SubjectPublicKeyInfo, bcrypt imports the point and verifies r||s.
#include <windows.h>
// bcrypt and wincrypt need the types of windows.h first.
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <stdexcept>

#include "support/ecdsa_der.h"
#include "support/signature.h"

namespace Support {
namespace {

// The named curve's object identifier as DER: 1.2.840.10045.3.1.7 (P-256).
constexpr unsigned char kP256Parameters[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
// Bytes in one coordinate, so an uncompressed point is 1 + 2 * 32 = 65 bytes.
constexpr DWORD kCoordinate = 32;

// Decodes in two calls: the first, with no output buffer, yields the size, the second fills the
// string. The limit on the text is tested first, which also keeps its length within a DWORD.
std::string PemToDer(const std::string& pem) {
    DWORD size = 0;
    if (pem.size() > kMaxKeyFileSize ||
        !::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                nullptr, nullptr)) {
        throw std::runtime_error("not a PEM public key");
    }
    std::string der(size, '\0');
    if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
        throw std::runtime_error("not a PEM public key");
    }
    // The second call stores the number of bytes it really wrote in size, so der is cut to that
    // before anything hashes or decodes it.
    der.resize(size);
    return der;
}

// The uncompressed point 04||X||Y of a P-256 SubjectPublicKeyInfo.
std::string P256Point(const std::string& der) {
    // With CRYPT_DECODE_ALLOC_FLAG the system allocates the structure, and the pointers inside it
    // lead into the same block. One LocalFree releases it all.
    CERT_PUBLIC_KEY_INFO* info = nullptr;
    DWORD size = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, reinterpret_cast<const BYTE*>(der.data()),
                               static_cast<DWORD>(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
        throw std::runtime_error("not a PEM public key");
    }
    // The tests run from the algorithm to the curve to the point. The point's length is tested
    // before its first byte is read, so an empty key is not dereferenced.
    const bool p256 = info->Algorithm.pszObjId && std::strcmp(info->Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) == 0 &&
                      info->Algorithm.Parameters.cbData == sizeof kP256Parameters &&
                      std::memcmp(info->Algorithm.Parameters.pbData, kP256Parameters, sizeof kP256Parameters) == 0 &&
                      info->PublicKey.cbData == 1 + 2 * kCoordinate && info->PublicKey.pbData[0] == 0x04;
    std::string point;
    // The point is copied out before the block is freed, and the throw waits until after the free
    // so that a refused key does not leak it.
    if (p256) point.assign(reinterpret_cast<const char*>(info->PublicKey.pbData), info->PublicKey.cbData);
    ::LocalFree(info);
    if (!p256) throw std::runtime_error("not an ECDSA P-256 key");
    return point;
}

}  // namespace

// Either handle may still be null when the constructor throws halfway. The key is destroyed before
// the provider it was made with.
struct PublicKey::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    ~State() {
        if (key) BCryptDestroyKey(key);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

PublicKey::PublicKey(const std::string& pem) : _state(std::make_unique<State>()) {
    const std::string der = PemToDer(pem);
    const std::string point = P256Point(der);
    // The blob CNG imports is an 8-byte head, then X, then Y: 8 + 32 + 32 = 72 bytes.
    std::string blob(sizeof(BCRYPT_ECCKEY_BLOB), '\0');
    BCRYPT_ECCKEY_BLOB head{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, kCoordinate};
    std::memcpy(blob.data(), &head, sizeof head);
    // Starts at offset 1 to leave out the 04 that marks an uncompressed point, which the blob has
    // no place for.
    blob.append(point, 1, 2 * kCoordinate);
    // The import needs the open provider, and || skips it when opening fails. On the throw below,
    // _state is already built, so its destructor closes whatever was opened.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&_state->algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptImportKeyPair(_state->algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &_state->key,
                                            reinterpret_cast<PUCHAR>(blob.data()), static_cast<ULONG>(blob.size()),
                                            0))) {
        throw std::runtime_error("ECDSA P-256 is not available or the key's point is not on the curve");
    }
    _id = KeyIdOfDer(der);
}

// Out of line because State is complete only in this file.
PublicKey::~PublicKey() = default;

bool PublicKey::Verifies(const std::string& digest, const std::string& signature) const {
    std::string raw;
    // Lengths are tested before the DER is converted. CNG takes the signature as plain r||s, which
    // raw holds after a successful conversion.
    if (digest.size() != kSha256Size || signature.size() > kMaxSignatureSize || !EcdsaDerToRaw(signature, raw)) {
        return false;
    }
    // BCryptVerifySignature takes a non-const pointer, so it gets a copy of the digest.
    std::string hash = digest;
    return BCRYPT_SUCCESS(BCryptVerifySignature(_state->key, nullptr, reinterpret_cast<PUCHAR>(hash.data()),
                                                static_cast<ULONG>(hash.size()), reinterpret_cast<PUCHAR>(raw.data()),
                                                static_cast<ULONG>(raw.size()), 0));
}

std::string SignDigest(const std::string&, const std::string&) {
    throw std::runtime_error(
        "the Windows build verifies signatures but does not make them: sign on Linux with tarn_pack sign, or with "
        "openssl dgst -sha256 -sign KEY.pem -out PKG.sig PKG");
}

}  // namespace Support
