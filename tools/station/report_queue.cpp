// The hand-over of progress reports and the main thread's wake-up pipe.
#include "report_queue.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace Station {

ReportQueue::ReportQueue() {
    if (::pipe2(_pipe, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("cannot create the wake-up pipe");
}

ReportQueue::~ReportQueue() {
    ::close(_pipe[0]);
    ::close(_pipe[1]);
}

void ReportQueue::Push(unsigned port, unsigned type, const char* text) {
    Report report{port, type, text, std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
    {
        std::lock_guard<std::mutex> guard(_lock);
        _reports.push_back(std::move(report));
    }
    Wake();
}

void ReportQueue::Wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up: the byte may be dropped.
    ssize_t ignored = ::write(_pipe[1], &byte, 1);
    static_cast<void>(ignored);
}

void ReportQueue::Wait(int timeout_ms) {
    pollfd wake{_pipe[0], POLLIN, 0};
    if (::poll(&wake, 1, timeout_ms) <= 0) return;
    char drain[256];
    while (::read(_pipe[0], drain, sizeof drain) > 0) {
    }
}

std::vector<Report> ReportQueue::Take() {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<Report> taken;
    taken.swap(_reports);
    return taken;
}

}  // namespace Station
