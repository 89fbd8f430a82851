// SPDX-License-Identifier: Apache-2.0
#include "api/last_failure.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

namespace Api {
namespace {

// Keeps one failure text for the whole process: recording replaces it and reading copies it out,
// both under one mutex.
struct LastFailure {
    std::mutex mutex;
    std::string text;
};

// Never destroyed: a call on another thread may fail while the process exits.
LastFailure& TheLastFailure() {
    static auto* last = new LastFailure;
    return *last;
}

}  // namespace

std::string RecordFailure(const char* entry, Errors::Failure failure) {
    if (!failure) return {};
    // Built before locking, so the mutex is held only for the assignment.
    std::string text = failure.Within(entry).Text();
    LastFailure& last = TheLastFailure();
    std::lock_guard<std::mutex> lock(last.mutex);
    last.text = text;
    return text;
}

std::string LastFailureText() {
    LastFailure& last = TheLastFailure();
    std::lock_guard<std::mutex> lock(last.mutex);
    // The result is copied before the lock is released, so a concurrent RecordFailure cannot
    // change it midway.
    return last.text;
}

unsigned int CopyTruncated(const std::string& text, char* buffer, unsigned int length) {
    if (buffer != nullptr && length > 0) {
        // The check above keeps length - 1 from wrapping. With length 4, "TIMEOUT" becomes "TIM"
        // plus the terminator, and the answer is still 7.
        const size_t copied = std::min<size_t>(text.size(), length - 1);
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
    }
    return static_cast<unsigned int>(std::min<size_t>(text.size(), UINT_MAX));
}

}  // namespace Api
