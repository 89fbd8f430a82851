// SPDX-License-Identifier: Apache-2.0
// What one device request came to, as the command layer hands it up: its
// verdict, the reply code (a device's, or the library's own for a time-out,
// a send failure, a refusal, a stop), the step that asked and the caller's
// words for what it was about (a partition, a file, sizes).
#pragma once

#include <cstdint>
#include <string>

namespace Burn {

struct RequestResult {
    bool ok = false;
    uint32_t code = 0;  // 0 when nothing was answered (a request only sent)
    std::string step;
    std::string detail;

    explicit operator bool() const { return ok; }
};

}  // namespace Burn
