// SPDX-License-Identifier: Apache-2.0
// Progress dispatch: texts per message type, port states, ordering per
// producer, refusal of a null callback, survival of a throwing callback and
// silence after Stop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "controller/process_msg.h"
#include "burn/burn_file_item.h"

using Controller::MsgProcess;
using Delivered = std::tuple<unsigned, unsigned, std::string>;

namespace {

// The callback is a plain function pointer, so what it sees is kept here.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<Delivered> seen;
    unsigned throwOnType = 0;
    int delayMs = 0;

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        seen.clear();
        throwOnType = 0;
        delayMs = 0;
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= count; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
};

Recorder recorder;

void Record(unsigned port, unsigned type, const char* text) {
    int delay = 0;
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        recorder.seen.emplace_back(port, type, text);
        delay = recorder.delayMs;
        if (type == recorder.throwOnType) {
            recorder.cond.notify_all();
            throw std::runtime_error("callback failure");
        }
    }
    recorder.cond.notify_all();
    if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

class ProgressTest : public testing::Test {
protected:
    void SetUp() override {
        recorder.Clear();
        ASSERT_FALSE(msgs.Start(&Record));
    }
    MsgProcess msgs;
};

}  // namespace

TEST_F(ProgressTest, TextsPerTypeAndDroppedTypes) {
    // Dropped types sit between delivered ones, so their absence shows in order.
    msgs.OnProgress(5, {0, 0, {}});
    msgs.OnProgress(5, {9, 42, {}});
    msgs.OnProgress(5, {25, 0, {}});
    msgs.OnProgress(5, {24, 3, {}});  // the job's partitions were read back
    msgs.OnProgress(5, {17, 0, {}});
    msgs.OnProgress(5, {17, 263, {}});
    msgs.OnProgress(5, {19, 0x100000000ull + 268, {}});  // low 32 bits only
    msgs.OnProgress(5, {2, 0, "boot.bin"});
    msgs.OnProgress(5, {11, 0, "boot.bin"});
    msgs.OnProgress(6, {23, 0, "UID-01"});
    msgs.OnProgress(5, {22, 0, {}});
    msgs.OnProgress(5, {3, 77, "ignored"});  // a type without text ignores its value and text
    ASSERT_TRUE(recorder.WaitFor(9));
    msgs.Stop();
    EXPECT_EQ(recorder.seen, (std::vector<Delivered>{{5, 9, "42"},
                                                     {5, 24, "3"},
                                                     {5, 17, "0"},
                                                     {5, 17, "263"},
                                                     {5, 19, "268"},
                                                     {5, 2, "boot.bin"},
                                                     {5, 11, "boot.bin"},
                                                     {6, 23, "UID-01"},
                                                     {5, 3, ""}}));
}

TEST_F(ProgressTest, CalibrationStateIsKeptAndClearedByJobStart) {
    msgs.OnProgress(5, {20, 123, {}});
    msgs.OnProgress(6, {21, 0, {}});
    EXPECT_EQ(msgs.GetPortState(5), 20u);
    EXPECT_EQ(msgs.GetPortState(6), 21u);
    msgs.OnProgress(5, {1, 0, {}});
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.seen[0], (Delivered{5, 1, ""}));
    EXPECT_EQ(msgs.GetPortState(5), std::nullopt);
    EXPECT_EQ(msgs.GetPortState(6), 21u);
    msgs.SetPortState(6, 22);
    EXPECT_EQ(msgs.GetPortState(6), 22u);
    // States outlive the worker.
    msgs.Stop();
    ASSERT_FALSE(msgs.Start(&Record));
    EXPECT_EQ(msgs.GetPortState(6), 22u);
}

TEST_F(ProgressTest, EachProducerIsDeliveredInOrder) {
    constexpr unsigned kProducers = 4;
    constexpr unsigned kPerProducer = 500;
    std::vector<std::thread> producers;
    for (unsigned port = 1; port <= kProducers; ++port) {
        producers.emplace_back([this, port] {
            for (unsigned i = 0; i < kPerProducer; ++i) msgs.OnProgress(port, {9, i, {}});
        });
    }
    for (std::thread& t : producers) t.join();
    ASSERT_TRUE(recorder.WaitFor(kProducers * kPerProducer));
    std::vector<unsigned> next(kProducers + 1, 0);
    for (const auto& [port, type, text] : recorder.seen) {
        EXPECT_EQ(text, std::to_string(next[port]++)) << "port " << port;
    }
}

TEST_F(ProgressTest, ThrowingCallbackDoesNotEndTheWorker) {
    recorder.throwOnType = 3;
    msgs.OnProgress(5, {3, 0, {}});
    msgs.OnProgress(5, {4, 0, {}});
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_EQ(std::get<1>(recorder.seen[1]), 4u);
}

TEST_F(ProgressTest, NullCallbackIsRefusedAndKeepsTheRunningWorker) {
    EXPECT_TRUE(msgs.Start(nullptr));
    msgs.OnProgress(5, {4, 0, {}});
    EXPECT_TRUE(recorder.WaitFor(1));
}

TEST_F(ProgressTest, NoCallbackAfterStopAndQueuedRecordsAreDropped) {
    recorder.delayMs = 2;
    for (unsigned i = 0; i < 1000; ++i) msgs.OnProgress(5, {9, i, {}});
    ASSERT_TRUE(recorder.WaitFor(1));
    msgs.Stop();
    const size_t atStop = recorder.Count();
    EXPECT_LT(atStop, 1000u);
    // Producers may still report after the stop; nothing reaches the callback.
    msgs.OnProgress(5, {10, 0, {}});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.Count(), atStop);
    // A fresh start does not deliver what the old worker held.
    recorder.delayMs = 0;
    ASSERT_FALSE(msgs.Start(&Record));
    msgs.OnProgress(5, {8, 0, {}});
    ASSERT_TRUE(recorder.WaitFor(atStop + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.Count(), atStop + 1);
    EXPECT_EQ(std::get<1>(recorder.seen.back()), 8u);
}
