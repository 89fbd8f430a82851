// SPDX-License-Identifier: Apache-2.0
// What burn threads report progress through: the controller's dispatcher
// implements it, and the burn engine and the command layer below it call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tarn_progress.h"

namespace Burn {

// One report: its type (MSG_...), a number (a percentage, a code, 0 or 1)
// and, for the types that name something (MSG_FILE_START and MSG_READ_START
// a file or partition, MSG_DEVICE_UID a device), that name.
struct ProgressReport {
    unsigned type = 0;
    uint64_t value = 0;
    std::string text;
};

// The percentage of a long transfer, reported only when it changes: an image
// is thousands of chunks, and every report wakes the callback's thread.
class PercentSteps {
public:
    // The percentage of `done` in `total`, or nothing while it is the one given last.
    std::optional<uint64_t> Next(uint64_t done, uint64_t total) {
        const uint64_t percent = total == 0 ? 100 : done * 100 / total;
        if (percent == _last) return std::nullopt;
        _last = percent;
        return percent;
    }

private:
    std::optional<uint64_t> _last;
};

class IProcObserver {
public:
    virtual ~IProcObserver() = default;
    virtual bool OnProgress(unsigned port, const ProgressReport& report) = 0;
};

}  // namespace Burn
