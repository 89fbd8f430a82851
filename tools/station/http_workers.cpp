// SPDX-License-Identifier: Apache-2.0
// Threads on demand for the HTTP server.
#include "http_workers.h"

#include <thread>

namespace Station {
namespace {

// A thread without work for this long ends.
constexpr auto kIdleLimit = std::chrono::seconds(10);

}  // namespace

void HttpWorkers::enqueue(std::function<void()> task) {
    std::lock_guard<std::mutex> guard(_lock);
    _tasks.push_back(std::move(task));
    if (_idle == 0 && _threads < _maxThreads) {
        ++_threads;
        std::thread(&HttpWorkers::Work, this).detach();
    } else {
        _queued.notify_one();
    }
}

void HttpWorkers::shutdown() {
    std::unique_lock<std::mutex> lock(_lock);
    _shutdown = true;
    _queued.notify_all();
    _ended.wait(lock, [&] { return _threads == 0; });
}

void HttpWorkers::Work() {
    std::unique_lock<std::mutex> lock(_lock);
    for (;;) {
        ++_idle;
        const bool woken = _queued.wait_for(lock, kIdleLimit, [&] { return !_tasks.empty() || _shutdown; });
        --_idle;
        if (!woken || _tasks.empty()) break;
        std::function<void()> task = std::move(_tasks.front());
        _tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
    // The last touch of this object: shutdown() may return and destroy it
    // once the lock is given back.
    --_threads;
    _ended.notify_all();
}

}  // namespace Station
