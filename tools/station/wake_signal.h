// SPDX-License-Identifier: Apache-2.0
// A wake-up for the station's main thread that the progress callback's
// thread, the dashboard's threads and the stop handler can give: a pipe on
// Linux (a signal handler may write to it), an event on Windows.
#pragma once

#include <cstdint>

namespace Station {

class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Async-signal-safe on Linux. Wake-ups given before a Wait count once.
    void Wake();
    // Sleeps until a wake-up or until timeout_ms has passed.
    void Wait(int timeout_ms);

private:
    intptr_t _handles[2];  // the pipe's two ends; the event in the first on Windows
};

}  // namespace Station
