// What burn threads report progress through: the controller's dispatcher
// implements it, and the burn engine and the command layer below it call it.
#pragma once

#include <cstdint>

#include "tarn_progress.h"

namespace Controller {

// For the types that carry a file record (MSG_FILE_START, MSG_READ_START,
// MSG_DEVICE_UID) value is the address of a Burn::BurnFileItem, whose text
// is copied before OnProgress returns; otherwise it is a number.
class IProcObserver {
public:
    virtual ~IProcObserver() = default;
    virtual bool OnProgress(unsigned port, unsigned type, uint64_t value) = 0;
};

}  // namespace Controller
