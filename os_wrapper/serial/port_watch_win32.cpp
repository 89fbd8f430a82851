// SPDX-License-Identifier: Apache-2.0
// The port watch on Windows: a change notification on the port map
// directory (file names and writes) and an event for Wake. Devices that
// SetupAPI lists are found by the regular scan.
#include "os_wrapper/serial/port_watch.h"

#include <windows.h>

#include <string>

#include "os_wrapper/serial/port_map.h"
#include "support/path_text.h"

namespace OSWrapper::Serials {

struct PortWatch::Native {
    HANDLE wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE change = INVALID_HANDLE_VALUE;
    std::string mapDir;  // the directory change watches

    // The port map directory may be set, changed or created after the
    // watch starts: follow it; until it exists, the wait is a timed one.
    void FollowMapDir() {
        const std::string dir = CurrentPortMapDir();
        if (change != INVALID_HANDLE_VALUE && dir == mapDir) return;
        if (change != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(change);
        mapDir = dir;
        change = ::FindFirstChangeNotificationW(Support::PathFromText(dir).c_str(), FALSE,
                                                FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
    }
};

PortWatch::PortWatch() : _native(std::make_unique<Native>()) {}

PortWatch::~PortWatch() {
    if (_native->change != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(_native->change);
    if (_native->wake) ::CloseHandle(_native->wake);
}

void PortWatch::Wait(uint32_t timeout_ms) {
    _native->FollowMapDir();
    HANDLE waits[2] = {_native->wake, _native->change};
    const DWORD count = _native->change != INVALID_HANDLE_VALUE ? 2 : 1;
    const DWORD woke = ::WaitForMultipleObjects(count, waits, FALSE, timeout_ms);
    if (woke != WAIT_OBJECT_0 + 1) return;
    // A directory that went away ends its notification: follow it anew.
    if (!::FindNextChangeNotification(_native->change)) {
        ::FindCloseChangeNotification(_native->change);
        _native->change = INVALID_HANDLE_VALUE;
    }
}

void PortWatch::Wake() {
    // Fails only without the event: the waiter then ends at its time-out.
    if (_native->wake) ::SetEvent(_native->wake);
}

}  // namespace OSWrapper::Serials
