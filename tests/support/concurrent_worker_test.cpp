// SPDX-License-Identifier: Apache-2.0
// The worker shared by the progress dispatcher and the port monitor: a Stop
// discards what is queued, a second Start never adds a second consumer, and
// elements come out in push order across producer threads.
#include "support/concurrent_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Seen {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<int> values;

    Tools::ConcurrentWorker<int>::Handler Recorder(int tag) {
        return [this, tag](int value) {
            std::lock_guard<std::mutex> lock(mutex);
            values.push_back(tag * 100 + value);
            cond.notify_all();
        };
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(10), [&] { return values.size() >= count; });
    }
};

}  // namespace

TEST(ConcurrentWorker, StopDiscardsQueuedElementsSoARestartStartsClean) {
    Seen seen;
    Tools::ConcurrentWorker<int> worker;
    ASSERT_TRUE(worker.TryPush(1));
    ASSERT_TRUE(worker.TryPush(2));
    worker.Stop();
    worker.Start(seen.Recorder(1));
    ASSERT_TRUE(worker.TryPush(3));
    ASSERT_TRUE(seen.WaitFor(1));
    worker.Stop();
    EXPECT_EQ(seen.values, std::vector<int>{103});
}

TEST(ConcurrentWorker, SecondStartKeepsTheRunningHandler) {
    Seen seen;
    Tools::ConcurrentWorker<int> worker;
    worker.Start(seen.Recorder(1));
    worker.Start(seen.Recorder(2));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(worker.TryPush(i));
    ASSERT_TRUE(seen.WaitFor(50));
    worker.Stop();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen.values[i], 100 + i);
}

// A port's removal reported on one thread and the next job's start on
// another come out in the order they went in: elements pushed by threads
// that take turns (each push happens after the one before it) are handed
// over in push order, while the worker is busy and while it is idle.
TEST(ConcurrentWorker, OrderHoldsAcrossProducerThreads) {
    Seen seen;
    Tools::ConcurrentWorker<int> worker;
    worker.Start(seen.Recorder(0));
    constexpr int kPushes = 3000;
    std::mutex turn_mutex;
    std::condition_variable turn_changed;
    int next = 0;
    auto producer = [&](int parity) {
        for (;;) {
            std::unique_lock<std::mutex> lock(turn_mutex);
            turn_changed.wait(lock, [&] { return next >= kPushes || next % 3 == parity; });
            if (next >= kPushes) return;
            ASSERT_TRUE(worker.TryPush(next));
            ++next;
            turn_changed.notify_all();
        }
    };
    std::thread first(producer, 0);
    std::thread second(producer, 1);
    std::thread third(producer, 2);
    first.join();
    second.join();
    third.join();
    ASSERT_TRUE(seen.WaitFor(kPushes));
    worker.Stop();
    std::vector<int> expected(kPushes);
    for (int i = 0; i < kPushes; ++i) expected[i] = i;
    EXPECT_EQ(seen.values, expected);
}
