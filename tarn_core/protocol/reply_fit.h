// SPDX-License-Identifier: Apache-2.0
// Which replies can answer which request. The protocol carries no sequence
// number, so the kind of a reply is the only check that it belongs to the
// request waiting for it: a UID never acknowledges a data chunk, and an
// acknowledgement never stands for the data a read asked for.
#pragma once

#include <cstdint>

namespace Package {

enum class ReplyFit {
    Success,       // the request went well
    Failure,       // the device refused or failed the request
    WrongRequest,  // a success reply of another request's kind: a protocol error
    LateHandshake  // an answer to an earlier handshake attempt: the request goes on waiting
};

ReplyFit FitOf(uint16_t request, uint16_t reply);

// The requests whose answer is data (0x82 or 0x84): the start of a
// partition read (its size) and every chunk read.
bool IsReadRequest(uint16_t request);

}  // namespace Package
