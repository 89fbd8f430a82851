// SPDX-License-Identifier: Apache-2.0
// An answer handed to the library's identity callback: the device's image
// into the library's buffer, or the reason of the refusal into its other.
#pragma once

#include "provisioner.h"

namespace Identity {

// Writes the image over the template (size bytes) when the answer gives
// one of that size, or the refusal (at most refusalLength - 1 bytes, then a
// NUL); the callback's result: 0 when the image was given.
int ToLibrary(const Answer& answer, unsigned char* image, unsigned size, char* refusal, unsigned refusalLength);

}  // namespace Identity
