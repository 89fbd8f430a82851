// SPDX-License-Identifier: Apache-2.0
// Server-Sent Events framing of the dashboard's streams.
#include "stream_text.h"

namespace Station {
namespace {

// Turns one write's messages into SSE text appended to out. The batched form first finds the last
// shift summary, then walks the messages in order, gathering events into an array that the next
// typed message or the end closes.
constexpr const char* kShift = "shift";

void AppendMessage(const std::string& type, const std::string& data, std::string& out) {
    if (!type.empty()) out += "event: " + type + "\n";
    out += "data: " + data + "\n\n";
}

}  // namespace

void AppendStreamText(const std::vector<StreamMessage>& messages, bool batched, std::string& out) {
    if (!batched) {
        for (const StreamMessage& message : messages) AppendMessage(message.type, message.data, out);
        return;
    }
    size_t newest_shift = messages.size();
    for (size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].type == kShift) newest_shift = i;
    }
    bool in_events = false;  // an "events" array is open
    for (size_t i = 0; i < messages.size(); ++i) {
        const StreamMessage& message = messages[i];
        // A skipped summary leaves the array open: event {1}, shift A, event {2}, shift B gives
        // newest_shift 3 and one array [{1},{2}], then B.
        if (message.type == kShift && i != newest_shift) continue;
        if (message.type.empty()) {
            out += in_events ? "," : "event: events\ndata: [";
            out += message.data;
            in_events = true;
            continue;
        }
        if (in_events) out += "]\n\n";
        in_events = false;
        AppendMessage(message.type, message.data, out);
    }
    if (in_events) out += "]\n\n";
}

}  // namespace Station
