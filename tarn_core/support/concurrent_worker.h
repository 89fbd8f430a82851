// SPDX-License-Identifier: Apache-2.0
// A queue with one consumer thread: producers on any thread enqueue without
// waiting for the consumer; the worker hands the elements to its owner's
// handler in the order they were pushed, also across producer threads.
#pragma once

#include <blockingconcurrentqueue.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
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

    // Starts the one worker thread; does nothing while it is already running.
    // Throws std::system_error if the thread cannot be created.
    void Start(Handler handler) {
        if (_running.exchange(true)) return;
        try {
            _threads.emplace_back([this, handler = std::move(handler)] { Run(handler); });
        } catch (...) {
            _running = false;
            throw;
        }
    }

    // Ends the worker once a handler call in progress has returned. Elements
    // still queued are dropped, so a later Start never delivers them.
    void Stop() {
        _running = false;
        // Wakes a worker waiting on an empty queue, which would otherwise
        // notice the stop only when its wait runs out (half a second at the
        // end of every burn). The element is never delivered; without it the
        // wait's bound still ends the worker.
        static_cast<void>(Enqueue(T{}));
        for (std::thread& thread : _threads) {
            if (thread.joinable()) thread.join();
        }
        _threads.clear();
        T dropped;
        while (_queue.try_dequeue(dropped)) {
        }
    }

    [[nodiscard]] bool TryPush(T element) {
        if (!Enqueue(std::move(element))) return false;
        ++_pushed;
        return true;
    }

    // Waits until everything pushed before the call has been handled, or the
    // limit has passed (a handler may block); false when the limit passed.
    bool WaitHandled(std::chrono::milliseconds limit) {
        const uint64_t target = _pushed;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (_handled < target && _running) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    // The queue keeps the order of each producer's elements, but not the
    // order between producers: a port's removal reported by one thread
    // could come out after the next job's start reported by another. So
    // every element goes in through one producer, one at a time.
    bool Enqueue(T element) {
        std::lock_guard<std::mutex> lock(_producerMutex);
        return _queue.enqueue(_producer, std::move(element));
    }

    void Run(const Handler& handler) {
        while (_running) {
            T element;
            if (_queue.wait_dequeue_timed(element, std::chrono::microseconds(500000)) && _running) {
                Deliver(handler, std::move(element));
                ++_handled;
            }
        }
    }

    // A throwing handler must not take the worker, and every later report, down with it.
    static void Deliver(const Handler& handler, T element) {
        try {
            handler(std::move(element));
        } catch (const std::exception& e) {
            SPDLOG_ERROR("[ConcurrentWorker::Run] handler threw: {}", e.what());
        } catch (...) {
            SPDLOG_ERROR("[ConcurrentWorker::Run] handler threw a non-standard exception");
        }
    }

    moodycamel::BlockingConcurrentQueue<T> _queue;
    std::mutex _producerMutex;
    moodycamel::ProducerToken _producer{_queue};
    std::vector<std::thread> _threads;
    std::atomic<bool> _running{false};
    std::atomic<uint64_t> _pushed{0};   // elements queued by TryPush
    std::atomic<uint64_t> _handled{0};  // elements handed to the handler
};

}  // namespace Tools
