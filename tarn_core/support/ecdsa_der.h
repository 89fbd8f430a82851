// SPDX-License-Identifier: Apache-2.0
// The DER form of an ECDSA P-256 signature (SEQUENCE { INTEGER r, INTEGER s })
// turned into the fixed 64-byte r||s that CNG verifies. Strict: only the
// one minimal encoding of a signature is accepted, as libcrypto does, so
// both platforms agree on every file.
#pragma once

#include <string>

namespace Support {

// True, with r||s (32 big-endian bytes each) in raw, when der is exactly one
// well-formed signature with 0 < r, s < 2^256.
[[nodiscard]] bool EcdsaDerToRaw(const std::string& der, std::string& raw);

}  // namespace Support
