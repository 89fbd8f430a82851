// The library's progress reports, handed from its callback thread to the
// station's main thread, which alone turns them into events and output. The
// main thread sleeps on a pipe that a report or a signal wakes.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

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
    ReportQueue();
    ~ReportQueue();
    ReportQueue(const ReportQueue&) = delete;
    ReportQueue& operator=(const ReportQueue&) = delete;

    // From the callback thread.
    void Push(unsigned port, unsigned type, const char* text);
    // From any thread and from a signal handler.
    void Wake();
    // Sleeps until a wake-up or until timeout_ms has passed.
    void Wait(int timeout_ms);
    std::vector<Report> Take();

private:
    std::mutex _lock;
    std::vector<Report> _reports;
    int _pipe[2] = {-1, -1};
};

}  // namespace Station
