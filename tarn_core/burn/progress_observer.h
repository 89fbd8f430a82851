// What burn threads report progress through: the controller's dispatcher
// implements it, and the burn engine and the command layer below it call it.
#pragma once

#include <cstdint>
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

class IProcObserver {
public:
    virtual ~IProcObserver() = default;
    virtual bool OnProgress(unsigned port, const ProgressReport& report) = 0;
};

}  // namespace Burn
