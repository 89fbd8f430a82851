// SPDX-License-Identifier: Apache-2.0
// The dashboard's event streams: the main thread appends messages to one
// bounded backlog, and every open stream
// reads on from its own position in it. Publishing never waits for a
// reader; a reader that falls a whole backlog behind is let go (its page
// reconnects and starts from a fresh snapshot).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "stream_text.h"

namespace Station {

class EventHub {
public:
    EventHub(size_t max_streams, size_t backlog) : _maxStreams(max_streams), _backlog(backlog) {}

    // From the main thread: messages in order, one wake-up for all readers.
    void Publish(std::vector<StreamMessage> messages);
    // The end: every reader's Read answers false.
    void Close();

    // Claims one of the streams; false when all are open. Position() is
    // where a stream starts that must not miss what is published next.
    bool Open();
    void Release();
    uint64_t Position() const;

    // Waits up to wait for messages after position and appends them to out;
    // moves position past them. False when closed or fallen behind.
    bool Read(uint64_t& position, std::vector<StreamMessage>& out, std::chrono::milliseconds wait);

private:
    const size_t _maxStreams;
    const size_t _backlog;
    mutable std::mutex _lock;
    std::condition_variable _published;
    std::deque<StreamMessage> _messages;  // the last ones, _first is the position of the oldest
    uint64_t _first = 0;
    size_t _streams = 0;
    bool _closed = false;
};

}  // namespace Station
