// SPDX-License-Identifier: Apache-2.0
// Sleeping out the wire time of each direction of a paced line.
#include "line_pacer.h"

#include <algorithm>

#include "signals.h"

namespace Sim {

LinePacer::LinePacer(uint32_t baud)
    : _baud(baud), _receiveFree(Clock::now()), _sendFree(_receiveFree), _deviceReady(_receiveFree) {}

LinePacer::Clock::duration LinePacer::WireTime(size_t n) const {
    constexpr uint64_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
    const uint64_t ns = n * kBitsPerByte * 1000000000ull / _baud;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns));
}

bool LinePacer::AwaitReceived(size_t n, bool queued) {
    // Bytes that follow a reply answer it, so they cannot have started
    // before the reply was out.
    Clock::time_point start = queued && !_sentSinceReceive ? _receiveFree : std::max(_receiveFree, Clock::now());
    _sentSinceReceive = false;
    _receiveFree = start + WireTime(n);
    _deviceReady = _receiveFree;
    return SleepUntil(_receiveFree);
}

bool LinePacer::AwaitSent(size_t n) {
    _sentSinceReceive = true;
    _sendFree = std::max(_sendFree, _deviceReady) + WireTime(n);
    return SleepUntil(_sendFree);
}

}  // namespace Sim
