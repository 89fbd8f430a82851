// SPDX-License-Identifier: Apache-2.0
// One backlog, many readers.
#include "event_hub.h"

#include <cstddef>

namespace Station {

void EventHub::Publish(std::vector<StreamMessage> messages) {
    if (messages.empty()) return;
    {
        std::lock_guard<std::mutex> guard(_lock);
        for (StreamMessage& message : messages) _messages.push_back(std::move(message));
        while (_messages.size() > _backlog) {
            _messages.pop_front();
            // Positions count all messages ever published, so dropping the oldest moves _first and
            // leaves the end unchanged. With a backlog of 4096, message 4097 makes _first 1, and a
            // reader still at 0 has fallen behind.
            ++_first;
        }
    }
    _published.notify_all();
}

void EventHub::Close() {
    {
        std::lock_guard<std::mutex> guard(_lock);
        _closed = true;
    }
    _published.notify_all();
}

bool EventHub::Open() {
    std::lock_guard<std::mutex> guard(_lock);
    if (_closed || _streams >= _maxStreams) return false;
    ++_streams;
    return true;
}

// Call once for each Open that answered true; one call too many would wrap the unsigned count and
// block every later Open.
void EventHub::Release() {
    std::lock_guard<std::mutex> guard(_lock);
    --_streams;
}

uint64_t EventHub::Position() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _first + _messages.size();
}

// A time-out is no failure: it answers true with nothing appended and position unchanged.
bool EventHub::Read(uint64_t& position, std::vector<StreamMessage>& out, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(_lock);
    _published.wait_for(lock, wait, [&] { return _closed || _first + _messages.size() > position; });
    if (_closed || position < _first) return false;
    out.insert(out.end(), _messages.begin() + static_cast<std::ptrdiff_t>(position - _first), _messages.end());
    position = _first + _messages.size();
    return true;
}

}  // namespace Station
