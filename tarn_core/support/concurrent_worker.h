// A queue with one consumer thread: producers on any thread enqueue without
// blocking; the worker hands each element to its owner's handler in order.
#pragma once

#include <blockingconcurrentqueue.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace Tools {

template <typename T>
class ConcurrentWorker {
public:
    using Handler = std::function<void(T)>;

    ConcurrentWorker() : _queue(1024) {}
    ~ConcurrentWorker() {
        if (_running) Stop();
    }
    ConcurrentWorker(const ConcurrentWorker&) = delete;
    ConcurrentWorker& operator=(const ConcurrentWorker&) = delete;

    // Starts the one worker thread; throws std::system_error if it cannot be created.
    void Start(Handler handler) {
        _running = true;
        _threads.emplace_back([this, handler = std::move(handler)] { Run(handler); });
    }

    // Ends the worker within about half a second; queued elements are dropped.
    void Stop() {
        _running = false;
        for (std::thread& thread : _threads) {
            if (thread.joinable()) thread.join();
        }
        _threads.clear();
    }

    bool TryPush(T element) { return _queue.enqueue(std::move(element)); }

private:
    void Run(const Handler& handler) {
        while (_running) {
            T element;
            if (_queue.wait_dequeue_timed(element, std::chrono::microseconds(500000)) && _running) {
                handler(std::move(element));
            }
        }
    }

    moodycamel::BlockingConcurrentQueue<T> _queue;
    std::vector<std::thread> _threads;
    std::atomic<bool> _running{false};
};

}  // namespace Tools
