// Package failures are logged at error level where they are made and handed
// back to the caller as an Error.
#pragma once

#include <spdlog/spdlog.h>

#include <string>

#include "support/error.h"

namespace BuildPkg {

inline Errors::ErrorPtr Fail(const std::string& message) {
    SPDLOG_ERROR("{}", message);
    return Errors::MakeError(message);
}

}  // namespace BuildPkg
