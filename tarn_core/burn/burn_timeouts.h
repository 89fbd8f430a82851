// SPDX-License-Identifier: Apache-2.0
// The waits of the burn layer (jobs and actions) that are not a step's wait
// for an answer (those are burn_steps.h), in milliseconds.
#pragma once

#include <cstdint>

namespace Burn {

// The SSP record's wait for the device's answer ("SendSsp").
constexpr uint32_t kSspTimeoutMs = 3000;
// The pause before the steps of an "INIT" entry: the ROM comes up after the port opens.
constexpr uint32_t kPauseBeforeRomMs = 10;
// The pause before the steps of an "MDL" entry.
constexpr uint32_t kPauseBeforeMdlMs = 3;
// The pause after the ROM answered its handshake, before the next step.
constexpr uint32_t kPauseAfterRomHandshakeMs = 5;

}  // namespace Burn
