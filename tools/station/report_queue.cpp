// SPDX-License-Identifier: Apache-2.0
// The hand-over of progress reports to the main thread.
#include "report_queue.h"

namespace Station {

void ReportQueue::Push(unsigned port, unsigned type, const char* text) {
    Report report{port, type, text, std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
    {
        std::lock_guard<std::mutex> guard(_lock);
        _reports.push_back(std::move(report));
    }
    Wake();
}

std::vector<Report> ReportQueue::Take() {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<Report> taken;
    taken.swap(_reports);
    return taken;
}

}  // namespace Station
