// SPDX-License-Identifier: Apache-2.0
// What one job learns about its device on the way and needs in later steps.
// Kept by the port's job and touched by its thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace Burn {

struct JobValues {
    // The device's partition table differs from the package's (until the
    // table check says otherwise).
    bool ptableChanged = true;
    // Calibration was saved and must be written back after the burn.
    bool backupCaliCalled = false;
    // The device answered the factory backup with "no such partition".
    bool devNoFactory = false;
    // A UID reply (or a bare acknowledgement of the UID request) gave the
    // device its row in the UID log, which may hold an empty UID.
    bool uidRowWritten = false;
    // The device's own image of the identity partition, from the caller.
    std::vector<uint8_t> identityImage;
};

}  // namespace Burn
