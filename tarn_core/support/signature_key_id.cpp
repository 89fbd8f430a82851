// SPDX-License-Identifier: Apache-2.0
// The key id, the same on every platform.
#include "support/digest.h"
#include "support/signature.h"

namespace Support {

std::string KeyIdOfDer(const std::string& der) {
    Digest sha256(Digest::kSha256);
    sha256.Update(der.data(), der.size());
    return sha256.HexDigest().substr(0, 16);
}

}  // namespace Support
