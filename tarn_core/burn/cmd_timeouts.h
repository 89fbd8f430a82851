// SPDX-License-Identifier: Apache-2.0
// The waits of the command layer (BurnCmd) that are not a step's wait for an
// answer (those come from the caller, burn_steps.h), in milliseconds.
#pragma once

#include <cstdint>

namespace Burn {

// A request that waits for its answer without limit.
constexpr uint32_t kWaitForever = 0xFFFFFFFF;
// The partition erase's wait for the device's answer ("Erase part").
constexpr uint32_t kErasePartTimeoutMs = 30000;
// The pause after a handshake the link refused to send, before the next attempt.
constexpr uint32_t kHandshakeSendPauseMs = 10;
// The pause after a baud change while the device switches, before the next frame.
constexpr uint32_t kBaudSwitchPauseMs = 500;
// How long nothing must be sent or received before a job's end is judged.
constexpr uint32_t kQuietLinkMs = 10;
// The most a job's end waits for a line that does not go quiet.
constexpr uint32_t kQuietLinkLimitMs = 250;
// How long the receive thread leaves the link to the sender after a request
// ended, so that the next request of a run finds it free.
constexpr uint32_t kReceiverLeaseMs = 10;

}  // namespace Burn
