// SPDX-License-Identifier: Apache-2.0
// The worker shared by the progress dispatcher and the port monitor: a Stop
// discards what is queued, and a second Start never adds a second consumer.
#include "support/concurrent_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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
