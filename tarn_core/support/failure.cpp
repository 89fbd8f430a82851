// SPDX-License-Identifier: Apache-2.0
#include "support/failure.h"

#include "support/error_code.h"

namespace Errors {

// Keeps a failure as a heap-held chain of a code and its frames, with a null chain standing for
// success. Copies are deep, so frames added to one do not show in another. Within appends at the
// back, and Text walks from the back.
Failure::Failure(std::string message, uint32_t code) : _chain(new Chain{code, {std::move(message)}}) {}

Failure::Failure(const Failure& other) : _chain(other._chain ? new Chain(*other._chain) : nullptr) {}

Failure& Failure::operator=(const Failure& other) {
    if (this != &other) _chain.reset(other._chain ? new Chain(*other._chain) : nullptr);
    return *this;
}

const std::string& Failure::Message() const {
    // Static, so the returned reference stays valid for a success.
    static const std::string kNone;
    return _chain ? _chain->frames.front() : kNone;
}

Failure& Failure::Within(const std::string& where, const std::string& what) & {
    if (_chain) _chain->frames.push_back(what.empty() ? where : where + ": " + what);
    return *this;
}

Failure&& Failure::Within(const std::string& where, const std::string& what) && {
    // *this is an lvalue here, so this calls the overload above, not itself.
    return std::move(Within(where, what));
}

std::string Failure::Text() const {
    if (!_chain) return {};
    std::string text;
    // Frames "a", "b" with code 263 give "b: a: 263 TIMEOUT".
    for (auto frame = _chain->frames.rbegin(); frame != _chain->frames.rend(); ++frame) {
        if (frame->empty()) continue;
        if (!text.empty()) text += ": ";
        text += *frame;
    }
    if (_chain->code != 0) {
        if (!text.empty()) text += ": ";
        text += std::to_string(_chain->code);
        if (const char* name = CodeName(_chain->code)) text += std::string(" ") + name;
    }
    return text;
}

}  // namespace Errors
