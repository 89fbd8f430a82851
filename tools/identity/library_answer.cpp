// SPDX-License-Identifier: Apache-2.0
#include "library_answer.h"

#include <algorithm>
#include <cstring>

namespace Identity {

// Hands an answer over through the caller's two buffers: the image only when it is given and
// exactly size bytes long, otherwise the refusal, cut to fit, with a result of 1.
int ToLibrary(const Answer& answer, unsigned char* image, unsigned size, char* refusal, unsigned refusalLength) {
    if (answer.given && answer.image.size() == size) {
        std::memcpy(image, answer.image.data(), size);
        return 0;
    }
    // With a length of 0, refusalLength - 1 would wrap around, so not even the NUL is written.
    if (refusalLength > 0) {
        const size_t length = std::min<size_t>(answer.refusal.size(), refusalLength - 1);
        std::memcpy(refusal, answer.refusal.data(), length);
        refusal[length] = '\0';
    }
    return 1;
}

}  // namespace Identity
