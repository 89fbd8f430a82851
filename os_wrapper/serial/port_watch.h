// SPDX-License-Identifier: Apache-2.0
// Wakes the port poller as soon as the set of ports may have changed (a
// port map entry written or removed, a device node created or deleted), so
// that a device plugged in is listed at once instead of at the next
// regular scan.
//
// Threads: one thread waits; Wake may come from any thread.
#pragma once

#include <cstdint>
#include <memory>

namespace OSWrapper::Serials {

class PortWatch {
public:
    PortWatch();
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    // Returns when timeout_ms has passed, a port may have come or gone, or
    // Wake was called (a Wake before the wait ends the next one).
    void Wait(uint32_t timeout_ms);
    void Wake();

private:
    struct Native;
    std::unique_ptr<Native> _native;
};

}  // namespace OSWrapper::Serials
