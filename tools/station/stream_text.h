// SPDX-License-Identifier: Apache-2.0
// The dashboard's event streams as Server-Sent Events text, in two forms.
// The plain form writes every message as its own SSE message: an event as
// "data: {...}", the others with their type ("event: shift"). The batched
// form, which a reader asks for, is for readers that pay per message (a
// browser's page): the events of one write go in one "event: events"
// message whose data is their JSON array, in order, and of the write's
// shift summaries only the newest is written; every other message is as in
// the plain form, in its place.
#pragma once

#include <string>
#include <vector>

namespace Station {

struct StreamMessage {
    // What a page's stream may do with an event (see StreamPacer): a
    // port's progress may wait and give way to its newer progress; a job's
    // start or end or a new file makes its port's waiting progress moot.
    enum class Pace { kAtOnce, kProgress, kReset };
    std::string type;  // "" for an event
    std::string data;  // a JSON text without line breaks
    Pace pace = Pace::kAtOnce;
    unsigned port = 0;  // an event's port
};

// Appends one write's messages to out.
void AppendStreamText(const std::vector<StreamMessage>& messages, bool batched, std::string& out);

}  // namespace Station
