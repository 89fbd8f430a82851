// SPDX-License-Identifier: Apache-2.0
// The HTTP server's threads: started when requests come, up to a limit,
// and ended after a while without work, so that an idle dashboard costs no
// threads and the open event streams (one thread each) cannot take every
// thread from the other requests for long.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace Station {

class HttpWorkers : public httplib::TaskQueue {
public:
    explicit HttpWorkers(size_t max_threads) : _maxThreads(max_threads) {}
    ~HttpWorkers() override { shutdown(); }

    void enqueue(std::function<void()> task) override;
    // Runs what is queued, then waits until every thread has ended.
    void shutdown() override;

private:
    void Work();

    const size_t _maxThreads;
    std::mutex _lock;
    std::condition_variable _queued;
    std::condition_variable _ended;
    std::deque<std::function<void()>> _tasks;
    size_t _threads = 0;
    size_t _idle = 0;
    bool _shutdown = false;
};

}  // namespace Station
