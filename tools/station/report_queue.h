// SPDX-License-Identifier: Apache-2.0
// The library's progress reports, handed from its callback thread to the
// station's main thread, which alone turns them into events and output. The
// main thread sleeps until a report or a stop wakes it.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "wake_signal.h"

namespace Station {

struct Report {
    unsigned port = 0;
    unsigned type = 0;  // ProgressMsgType
    std::string text;
    std::chrono::system_clock::time_point wall;  // when it arrived, for the event's time
    std::chrono::steady_clock::time_point at;    // the same, for durations
};

class ReportQueue {
public:
    // From the callback thread.
    void Push(unsigned port, unsigned type, const char* text);
    // From any thread and from a signal handler.
    void Wake() { _wake.Wake(); }
    // Sleeps until a wake-up or until timeout_ms has passed.
    void Wait(int timeout_ms) { _wake.Wait(timeout_ms); }
    std::vector<Report> Take();

private:
    std::mutex _lock;
    std::vector<Report> _reports;
    WakeSignal _wake;
};

}  // namespace Station
