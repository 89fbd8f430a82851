// SPDX-License-Identifier: Apache-2.0
// How a read with a deadline and a stop ended: the vocabulary the platform's
// serial ports and the data links above them share.
#pragma once

#include <cstdint>

namespace Support {

// A read's deadline that never passes.
constexpr uint32_t kReadForever = 0xFFFFFFFF;

enum class ReadEnd {
    Data,      // count bytes arrived (at least one)
    Deadline,  // the deadline passed with nothing received
    Stopped,   // a stop ended it
    Failed,    // the line hung up (the device was unplugged) or failed; error says why
};

struct ReadResult {
    ReadEnd end = ReadEnd::Failed;
    uint64_t count = 0;
    int error = 0;  // the platform's error code when Failed
};

}  // namespace Support
