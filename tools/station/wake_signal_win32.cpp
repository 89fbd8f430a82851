// SPDX-License-Identifier: Apache-2.0
// The wake-up as an auto-reset event.
#include <windows.h>

#include <stdexcept>

#include "wake_signal.h"

namespace Station {

// Wake sets an event that starts unsignalled, and a Wait that it ends resets it, so a Wake given
// before Wait is kept and several count once.
WakeSignal::WakeSignal() : _handles{0, 0} {
    HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) throw std::runtime_error("cannot create the wake-up event");
    _handles[0] = reinterpret_cast<intptr_t>(event);
}

WakeSignal::~WakeSignal() { ::CloseHandle(reinterpret_cast<HANDLE>(_handles[0])); }

void WakeSignal::Wake() { ::SetEvent(reinterpret_cast<HANDLE>(_handles[0])); }

// A timeout_ms of -1 converts to INFINITE, a wait without a timeout.
void WakeSignal::Wait(int timeout_ms) {
    ::WaitForSingleObject(reinterpret_cast<HANDLE>(_handles[0]), static_cast<DWORD>(timeout_ms));
}

}  // namespace Station
