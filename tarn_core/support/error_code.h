// SPDX-License-Identifier: Apache-2.0
// Burn result codes and their display texts.
#pragma once

#include <cstdint>
#include <string>

namespace Errors {

enum ErrorCode : uint32_t {
    PCK_ERR_INCOMPLETE_DATA = 257,
    PCK_ERR_CANCEL = 258,
    PCK_ERR_UNKNOWN = 259,
    PCK_ERR_PORT_OPEN = 260,
    PCK_ERR_ALLOC = 261,
    PCK_ERR_SEND = 262,
    PCK_ERR_TIMEOUT = 263,
    PCK_ERR_DECODE = 264,
    PCK_ERR_SIZE = 265,
    PCK_ERR_PORT = 266,
    PCK_ERR_PORT_BUSY = 267,
    PCK_ERR_USB_REMOVED = 268,
    PCK_ERR_USER_CANCEL = 269,
    PCK_ERR_CHECK_STATION = 270,
    PCK_ERR_WRITE_AT = 271,
    PCK_ERR_VERIFY = 272,
    PCK_ERR_FILE = 273,
    PCK_ERR_PROTOCOL = 274,
    PCK_ERR_PART_SIZE = 275,
    PCK_ERR_READ_LENGTH = 276,
    // The caller gave the device no identity image (a pool ran out, its
    // records failed): nothing was written to the device.
    PCK_ERR_IDENTITY = 277,
    // The highest code: a new code comes above and moves this with it.
    PCK_ERR_LAST = PCK_ERR_IDENTITY,
};

// The table's text of a code; null when it has none.
const char* CodeName(uint32_t code);

// Text shown to a user for a code ("Unknown" + digits when it has none).
std::string TransformErrorText(uint32_t code);

// The log lines' form of the same table: signed, and without 268, 270 and 271.
std::string ErrorCodeText(int code);

}  // namespace Errors
