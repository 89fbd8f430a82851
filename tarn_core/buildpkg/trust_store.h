// SPDX-License-Identifier: Apache-2.0
// The keys a station trusts to sign packages: the directory trusted_keys/
// beside Setting.json holds PEM public keys, any number (an old and a new
// one side by side while a key is rotated), and the file "revoked" lists the
// ids of keys that no longer count, one per line. While the directory
// exists only a package signed by a trusted, unrevoked key loads.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/signature.h"

namespace BuildPkg {

constexpr const char* kTrustStoreDirName = "trusted_keys";
constexpr const char* kRevokedFileName = "revoked";
constexpr const char* kSignatureSuffix = ".sig";

// What the signature check found. Only kSigned lets a package load while a
// store exists; kUnsigned and kNotChecked are what a station without a
// store notes.
enum class SignatureCheck {
    kSigned,           // a trusted, unrevoked key signed these bytes
    kUnsigned,         // no store and no signature file
    kNotChecked,       // no store; a signature file is there but nothing to check it with
    kNoSignature,      // store: PKG.sig is missing or not a readable file
    kMismatch,         // store: the signature is malformed, or no trusted key signed these bytes
    kNotTrusted,       // store: it holds no key that is not revoked
    kRevoked,          // store: the key that signed these bytes is revoked
    kStoreUnreadable,  // store: a key file or the revocation list cannot be used
};

// The words of each check, as a refusal names it ("no signature file", ...).
const char* SignatureCheckText(SignatureCheck check);

struct SignatureVerdict {
    SignatureCheck check = SignatureCheck::kUnsigned;
    std::string key_id;  // the signer for kSigned and kRevoked
    std::string detail;  // what exactly failed, for the message

    bool Loads() const {
        return check == SignatureCheck::kSigned || check == SignatureCheck::kUnsigned ||
               check == SignatureCheck::kNotChecked;
    }
    // One line: "signed by <id>", "unsigned", or "<check text>: <detail>".
    std::string Message() const;
};

// The path of a package's signature: PKG.sig beside PKG.
std::filesystem::path SignaturePath(const std::filesystem::path& package);

class TrustStore {
public:
    // Reads dir (normally <configuration directory>/trusted_keys) once. A
    // missing directory is no store; anything wrong inside it makes every
    // check kStoreUnreadable, so that a broken store never lets a package by.
    static TrustStore Load(const std::filesystem::path& dir);

    bool Exists() const { return _exists; }

    // Judges the signature file sig over the SHA-256 digest (32 raw bytes)
    // of the package. Reads at most a signature's length of sig.
    SignatureVerdict Check(const std::string& digest, const std::filesystem::path& sig) const;

private:
    struct Key {
        std::shared_ptr<const Support::PublicKey> key;
        bool revoked = false;
    };
    bool _exists = false;
    std::string _unreadable;  // why the store cannot be used; empty when it can
    std::vector<Key> _keys;
};

}  // namespace BuildPkg
