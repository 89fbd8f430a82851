// SPDX-License-Identifier: Apache-2.0
// The pace of the dashboard's streams.
#include "stream_pacer.h"

#include <algorithm>

namespace Station {

using namespace std::chrono_literals;

// A browser pays for every chunk of a stream it receives, and draws once per
// chunk that starts or ends a job: a page's stream writes at most five times
// a second, which keeps a job's end on its tile within about a fifth of a
// second. Other readers get all at most a tenth of a second late.
const StreamPacer::Pacing StreamPacer::kPlain = {100ms, 0ms, false};
const StreamPacer::Pacing StreamPacer::kPage = {200ms, 500ms, true};

void StreamPacer::Take(std::vector<StreamMessage> messages) {
    for (StreamMessage& message : messages) {
        if (_pacing.progressGap == Clock::duration::zero() || message.pace == StreamMessage::Pace::kAtOnce) {
            _pending.push_back(std::move(message));
            continue;
        }
        std::optional<StreamMessage>& waiting = _progress[message.port].waiting;
        if (message.pace == StreamMessage::Pace::kProgress) {
            waiting = std::move(message);
            continue;
        }
        waiting.reset();
        _pending.push_back(std::move(message));
    }
}

StreamPacer::Clock::time_point StreamPacer::Due() const {
    Clock::time_point due = _pending.empty() ? Clock::time_point::max() : _written + _pacing.writeGap;
    for (const auto& [port, progress] : _progress) {
        if (progress.waiting) due = std::min(due, std::max(progress.written + _pacing.progressGap, _written + _pacing.writeGap));
    }
    return due;
}

std::string StreamPacer::Write(Clock::time_point now) {
    std::vector<StreamMessage> out;
    out.swap(_pending);
    for (auto& [port, progress] : _progress) {
        if (!progress.waiting || now - progress.written < _pacing.progressGap) continue;
        out.push_back(std::move(*progress.waiting));
        progress.waiting.reset();
        progress.written = now;
    }
    _written = now;
    std::string text;
    AppendStreamText(out, _pacing.batched, text);
    return text;
}

}  // namespace Station
