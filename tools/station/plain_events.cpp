// SPDX-License-Identifier: Apache-2.0
// "<time> COM7 <what happened>" lines.
#include "event_writers.h"

namespace Station {

// Turns the start of a run, its events, totals and notices into single lines, each opened by an
// ISO time and handed to _out.Line. An event brings its own time; the other three read the clock
// as they are written. Printable goes over the joined text of a start, an event or a notice as the
// last step.
void PlainEvents::WriteStart(const RunStart& start) {
    _out.Line(IsoTime(std::chrono::system_clock::now()) + " start " +
              Printable(start.package + " (project " + start.project + ", " + std::to_string(start.members) +
                        " members, " + start.signature + ") on ports matching \"" + start.portFilter +
                        "\", records to " + start.records));
}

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
            // Formatted apart so that the time ends the line, after the UID and the identity
            // fields: 12.34 gives " (12.3 s)".
            std::snprintf(seconds, sizeof seconds, " (%.1f s)", event.result.seconds);
            what = Describe(event.result) + (event.uid.empty() ? "" : " UID " + event.uid);
            for (const auto& [field, text] : event.result.identity.fields) what += " " + field + " " + text;
            what += seconds;
            break;
        }
        case StationEvent::kPortDown: what = "port down"; break;
    }
    // A kind without a case above leaves what empty, and its line still shows time and port.
    _out.Line(IsoTime(event.time) + " " + ComName(event.port) + " " + Printable(what));
}

void PlainEvents::WriteTotals(const Totals& totals) {
    _out.Line(IsoTime(std::chrono::system_clock::now()) + " totals: " + Describe(totals));
}

void PlainEvents::WriteNotice(const char* about, bool ok, const std::string& text) {
    _out.Line(IsoTime(std::chrono::system_clock::now()) + " " + about + (ok ? " ok" : " HELD") + ": " + Printable(text));
}

}  // namespace Station
