// SPDX-License-Identifier: Apache-2.0
// The wake-up as a non-blocking pipe.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

#include "wake_signal.h"

namespace Station {

WakeSignal::WakeSignal() {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("cannot create the wake-up pipe");
    _handles[0] = ends[0];
    _handles[1] = ends[1];
}

WakeSignal::~WakeSignal() {
    ::close(static_cast<int>(_handles[0]));
    ::close(static_cast<int>(_handles[1]));
}

void WakeSignal::Wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up: the byte may be dropped.
    ssize_t ignored = ::write(static_cast<int>(_handles[1]), &byte, 1);
    static_cast<void>(ignored);
}

void WakeSignal::Wait(int timeout_ms) {
    pollfd wake{static_cast<int>(_handles[0]), POLLIN, 0};
    if (::poll(&wake, 1, timeout_ms) <= 0) return;
    char drain[256];
    while (::read(wake.fd, drain, sizeof drain) > 0) {
    }
}

}  // namespace Station
