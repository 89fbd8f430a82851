// SPDX-License-Identifier: Apache-2.0
// The table of replies against request kinds.
#include "protocol/reply_fit.h"

#include "protocol/cmd_codes.h"

namespace Package {

bool IsReadRequest(uint16_t request) {
    return request == PCK_CMD_START_BACKUP || request == PCK_CMD_READ || request == PCK_CMD_READ_FS;
}

ReplyFit FitOf(uint16_t request, uint16_t reply) {
    const auto successIf = [](bool fits) { return fits ? ReplyFit::Success : ReplyFit::WrongRequest; };
    switch (reply) {
        case PCK_REP_HANDSHAKE: return request == PCK_CMD_HANDSHAKE ? ReplyFit::Success : ReplyFit::LateHandshake;
        // A bare acknowledgement of a UID request is a device without a UID.
        case PCK_REP_ACK:
        case PCK_REP_OK_ALT: return successIf(!IsReadRequest(request));
        // The start of a file-system read uses only the verdict, whatever its kind.
        case PCK_REP_DATA:
        case PCK_REP_DATA_ALT: return successIf(IsReadRequest(request) || request == PCK_CMD_START_DUMP_FS);
        case PCK_REP_UID: return successIf(request == PCK_CMD_READ_UID);
        case PCK_REP_PTABLE_MATCH:
        case PCK_REP_PTABLE_NOT_MATCH: return successIf(request == PCK_CMD_CHECK_PTABLE);
        default: return ReplyFit::Failure;
    }
}

}  // namespace Package
