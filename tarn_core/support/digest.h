// SPDX-License-Identifier: Apache-2.0
// Incremental MD5 and SHA-256 from the platform's library (OpenSSL's
// libcrypto on Linux, CNG on Windows).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "support/hex_text.h"

namespace Support {

class Digest {
public:
    enum Algorithm { kMd5, kSha256 };
    explicit Digest(Algorithm algorithm);  // throws when the platform lacks it
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void Update(const void* data, size_t size);
    std::string Bytes();      // the digest itself; call this or HexDigest once
    // Lower-case hexadecimal digits.
    std::string HexDigest() {
        const std::string digest = Bytes();
        return HexText(reinterpret_cast<const uint8_t*>(digest.data()), digest.size());
    }

private:
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace Support
