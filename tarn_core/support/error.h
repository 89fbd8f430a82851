// SPDX-License-Identifier: Apache-2.0
// Failure reports of set-up operations: an immutable message, always held
// through a shared pointer; an empty pointer means success.
#pragma once

#include <memory>
#include <string>

namespace Errors {

class Error {
public:
    explicit Error(std::string message) : _message(std::move(message)) {}
    const std::string& Message() const { return _message; }

private:
    const std::string _message;
};

using ErrorPtr = std::shared_ptr<Error>;

inline ErrorPtr MakeError(std::string message) { return std::make_shared<Error>(std::move(message)); }

}  // namespace Errors
