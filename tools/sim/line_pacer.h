// SPDX-License-Identifier: Apache-2.0
// The wire time of a serial line at a given baud rate, for a simulator that
// must be no faster than the device it plays: every byte takes 10 bits (8N1)
// in each direction, and the two directions run independently.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Sim {

class LinePacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit LinePacer(uint32_t baud);

    // Called with bytes just read from the host. Sleeps until the last of
    // them would have come off the wire. queued: they were read straight
    // after the previous bytes, without a wait or a reply in between, so they
    // were already on their way while those were (a frame the host wrote at
    // once); otherwise they started no earlier than now.
    // False when a stop was requested meanwhile.
    bool AwaitReceived(size_t n, bool queued);
    // Called before writing bytes to the host: sleeps until they would have
    // gone over the wire, after whatever was sent before them. A device
    // answers as soon as a request's last byte is in, so the bytes start then
    // (or after a deliberate pause), not when this process got round to them.
    bool AwaitSent(size_t n);
    // The device paused on purpose (a delayed reply): what it sends next
    // starts no earlier than now.
    void MarkPause() { _deviceReady = Clock::now(); }

private:
    Clock::duration WireTime(size_t n) const;

    uint32_t _baud;
    Clock::time_point _receiveFree;  // when the host-to-device direction is idle again
    Clock::time_point _sendFree;     // when the device-to-host direction is idle again
    Clock::time_point _deviceReady;  // the earliest the device can start sending
    bool _sentSinceReceive = false;
};

}  // namespace Sim
