// SPDX-License-Identifier: Apache-2.0
// The last failure of a call that has no port (loading the settings or a
// package, building one, the JSON family's calls), kept for
// TARN_API_GetLastErrorText(0, ...). Safe from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "support/failure.h"

namespace Api {

// Keeps failure's whole chain, with entry (the export) as its outermost
// frame, and answers it; success leaves the last failure as it was.
std::string RecordFailure(const char* entry, Errors::Failure failure);
std::string LastFailureText();

// Copies text into buffer (length bytes, at most length - 1 of the text,
// always terminated; nothing with a null buffer or a length of 0) and
// answers the text's whole length, the terminator not counted.
unsigned int CopyTruncated(const std::string& text, char* buffer, unsigned int length);

}  // namespace Api
