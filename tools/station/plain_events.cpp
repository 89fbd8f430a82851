// SPDX-License-Identifier: Apache-2.0
// "<time> COM7 <what happened>" lines.
#include "event_writers.h"

namespace Station {

void PlainEvents::Write(const StationEvent& event) {
    std::string what;
    switch (event.kind) {
        case StationEvent::kPortUp: what = "port up"; break;
        case StationEvent::kJobStart: what = "job start"; break;
        case StationEvent::kFileStart: what = "file " + event.file; break;
        case StationEvent::kProgress:
            what = event.action + " " + event.file + " " + std::to_string(event.percent) + "%";
            break;
        case StationEvent::kUid: what = "UID " + event.uid; break;
        case StationEvent::kJobEnd: {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, " (%.1f s)", event.result.seconds);
            what = Describe(event.result) + (event.uid.empty() ? "" : " UID " + event.uid) + seconds;
            break;
        }
        case StationEvent::kPortDown: what = "port down"; break;
    }
    std::fprintf(_out, "%s %s %s\n", IsoTime(event.time).c_str(), ComName(event.port).c_str(), Printable(what).c_str());
    std::fflush(_out);
}

void PlainEvents::WriteTotals(const Totals& totals) {
    std::fprintf(_out, "%s totals: %s\n", IsoTime(std::chrono::system_clock::now()).c_str(), Describe(totals).c_str());
    std::fflush(_out);
}

void PlainEvents::WriteRecords(bool ok, const std::string& text) {
    std::fprintf(_out, "%s records %s: %s\n", IsoTime(std::chrono::system_clock::now()).c_str(), ok ? "ok" : "HELD",
                 Printable(text).c_str());
    std::fflush(_out);
}

}  // namespace Station
