// SPDX-License-Identifier: Apache-2.0
// A failure that is logged at error level where it is made and handed back
// to the caller with the same words.
#pragma once

#include <spdlog/spdlog.h>

#include <string>

#include "support/failure.h"

namespace Errors {

// The default arguments take the caller's source location, so the log line
// names the place of the failure rather than this header.
[[nodiscard]] inline Failure LoggedFailure(const std::string& message, const char* file = __builtin_FILE(),
                                           int line = __builtin_LINE(), const char* function = __builtin_FUNCTION()) {
    spdlog::default_logger_raw()->log(spdlog::source_loc{file, line, function}, spdlog::level::err, "{}", message);
    return Failure(message);
}

}  // namespace Errors
