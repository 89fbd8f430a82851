// SPDX-License-Identifier: Apache-2.0
// Faults the simulator injects on request: what happens to the reply of the
// Nth request of a code, and faults of the line and the flash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Sim {

enum class FaultKind { Drop, Delay, Corrupt, Error, Extra, Unplug };

// Where an extra reply goes: behind the request's own or ahead of it, in
// the same write or in a write of its own.
struct ExtraPlacement {
    bool before = false;
    bool apart = false;
};

struct FaultRule {
    FaultKind kind = FaultKind::Drop;
    uint16_t code = 0;         // request code; 0x7E is the handshake
    uint32_t nth = 1;          // 1-based count of requests of that code; 0 = every one
    uint32_t value = 0;        // Delay: milliseconds; Error, Extra: a reply code
    ExtraPlacement placement;  // Extra only
};

// What to do with one reply.
struct ReplyFault {
    bool drop = false;
    bool corrupt = false;
    uint32_t delayMs = 0;
    std::optional<uint16_t> errorCode;
    std::optional<uint16_t> extraCode;  // a second reply
    ExtraPlacement extraPlacement;
    bool unplug = false;  // disappear instead of answering
};

struct FaultPlan {
    std::vector<FaultRule> rules;
    uint32_t splitBytes = 0;   // write replies in pieces of this many bytes; 0 = whole
    uint32_t splitGapMs = 5;   // pause between pieces so the host reads them apart
    uint64_t unplugAfter = 0;  // disappear after this many received bytes; 0 = never
    bool erasedCalibration = false;
    bool noFactory = false;
    bool loseWrites = false;  // acknowledge partition writes without storing them

    ReplyFault ForRequest(uint16_t code, uint32_t nth) const;
};

// "CODE[:N]" for drop/corrupt, "CODE[:N]:VALUE" for delay/error, and
// "CODE[:N]:VALUE[:PLACE]" for extra, PLACE one of after (the default),
// before, after-apart, before-apart.
std::optional<FaultRule> ParseFaultRule(FaultKind kind, const std::string& text, std::string& error);

// Unsigned number in decimal or 0x-hexadecimal, the whole text, at most max.
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max);

}  // namespace Sim
