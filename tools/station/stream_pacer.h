// SPDX-License-Identifier: Apache-2.0
// When a dashboard stream writes, and what a page's stream leaves out. A
// stream writes at most once per write gap, all that came meanwhile, and at
// once after a quiet spell. A page draws a port's progress about once a
// second, so a page's stream sends a port's progress at most once per
// progress gap: the newest waits until then, and is dropped once its port's
// job or file starts or ends. Nothing else waits longer than the write gap
// or is left out.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "stream_text.h"

namespace Station {

class StreamPacer {
public:
    using Clock = std::chrono::steady_clock;
    struct Pacing {
        Clock::duration writeGap;
        Clock::duration progressGap;  // zero: progress is written like any event
        bool batched;                 // the batched text (see stream_text.h)
    };
    // A reader of every event; a browser's page.
    static const Pacing kPlain;
    static const Pacing kPage;

    explicit StreamPacer(const Pacing& pacing) : _pacing(pacing) {}

    void Take(std::vector<StreamMessage> messages);
    // When what was taken is due to be written; Clock::time_point::max()
    // when nothing waits.
    Clock::time_point Due() const;
    // The text of what is due at now ("" for nothing), which counts as
    // written then.
    std::string Write(Clock::time_point now);
    Clock::time_point Written() const { return _written; }

private:
    struct Progress {
        Clock::time_point written;
        std::optional<StreamMessage> waiting;
    };

    const Pacing _pacing;
    Clock::time_point _written;
    std::vector<StreamMessage> _pending;
    std::map<unsigned, Progress> _progress;  // by port
};

}  // namespace Station
