// SPDX-License-Identifier: Apache-2.0
// The system's reason for a failed file operation, appended to a message
// that names the file.
#pragma once

#include <cstring>
#include <string>

namespace Support {

// ": " and the text of error (an errno value); nothing when the system gave
// none (0), so a message never claims a reason it was not told.
inline std::string SystemReason(int error) {
    return error != 0 ? std::string(": ") + std::strerror(error) : std::string();
}

}  // namespace Support
