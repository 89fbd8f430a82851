// SPDX-License-Identifier: Apache-2.0
// Progress reports turned into port lines, device results and events.
#include "board.h"

#include <cstdlib>

#include "tarn_progress.h"

namespace Station {
namespace {

// Percentages are handed out at most every this many points (and at 100).
constexpr int kProgressStep = 5;

// The library's code of a stopped job (CANCEL).
constexpr uint32_t kStoppedCode = 258;
// The library's code of a device that went away (USB REMOVED).
constexpr uint32_t kRemovedCode = 268;

// Words for the reports that begin a step; nullptr tells Apply to leave the line's action alone.
const char* ActionOf(unsigned type) {
    switch (type) {
        case MSG_HANDSHAKE: return "handshake";
        case MSG_CONNECT: return "connect";
        case MSG_CHANGE_BAUD: return "line rate";
        case MSG_UPDATE_PTABLE: return "partitions";
        case MSG_ERASE: return "erase";
        case MSG_DOWNLOAD_START: return "download";
        case MSG_READ_START: return "read back";
        case MSG_RESET: return "reset";
        case MSG_POWER_OFF: return "power off";
        default: return nullptr;
    }
}

// Reads the leading decimal number of a report's text, for percentages as well as result codes.
// Text without one gives 0, which EndJob counts as success, so a code must stand at the front.
uint32_t CodeOf(const std::string& text) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)); }

}  // namespace

// label and given may be empty and are tested before use. explain is called for every nonzero code
// without a test, so it has to be set.
Board::Board(Explain explain, std::chrono::steady_clock::time_point start, Label label, Given given)
    : _explain(std::move(explain)), _label(std::move(label)), _given(std::move(given)), _start(start) {}

// Creates the line on first use and marks the port for TakeChanged, so lines are changed through
// here. Map elements do not move, which lets Apply keep its reference while EndJob or Progress
// asks for the same line again.
PortLine& Board::Line(unsigned port) {
    _changed.insert(port);
    return _ports[port];
}

// Updates the port's line first and then appends the event, since events copy the socket label
// from the line. The reference that the event helper returns is good only until the next event is
// appended, so its extra field is set at once.
void Board::Apply(const Report& report, std::vector<StationEvent>& events) {
    PortLine& line = Line(report.port);
    auto event = [&](StationEvent::Kind kind) -> StationEvent& {
        events.push_back(StationEvent{});
        StationEvent& added = events.back();
        added.kind = kind;
        added.time = report.wall;
        added.port = report.port;
        added.socket = line.socket;
        return added;
    };
    switch (report.type) {
        case MSG_JOB_START: {
            // Ports are known by their jobs: a job on a port that was down means it came up.
            const bool was_up = line.up;
            // Starting from a blank line drops the previous device's uid, file, verified flag and
            // progress. Only the last result is carried over, so it stays on show while the next
            // job runs.
            PortLine fresh;
            fresh.up = true;
            fresh.busy = true;
            fresh.socket = _label ? _label(report.port) : std::string();
            fresh.last = line.last;
            fresh.started = report.at;
            line = fresh;
            if (!was_up) event(StationEvent::kPortUp);
            // Set once for the whole run: TotalsAt measures the hourly rate from here.
            if (!_firstJob) _firstJob = report.at;
            event(StationEvent::kJobStart);
            break;
        }
        case MSG_FILE_START:
            line.file = report.text;
            line.action.clear();
            line.percent = -1;
            event(StationEvent::kFileStart).file = report.text;
            break;
        case MSG_DOWNLOAD_PERCENT:
        case MSG_READ_PERCENT: Progress(report.port, static_cast<int>(CodeOf(report.text)), report, events); break;
        case MSG_DEVICE_UID:
            line.uid = report.text;
            event(StationEvent::kUid).uid = report.text;
            break;
        case MSG_JOB_VERIFIED: line.verified = true; break;
        case MSG_JOB_END:
            // A job that was already ended by its port going away is not counted twice.
            if (line.busy) {
                const uint32_t code = CodeOf(report.text);
                // A job that finishes with code 0 while the station is stopping still counts as
                // burned; only a nonzero code is put down to the stop.
                EndJob(report.port, code, _stopping && code != 0, report, events);
            }
            break;
        case MSG_PORT_ERROR: {
            const uint32_t code = CodeOf(report.text);
            if (code != kRemovedCode) {
                // A device that failed on its AT port before any job.
                EndJob(report.port, code, false, report, events);
                break;
            }
            // A device unplugged in mid-job first ends that job as failed, then its port goes
            // down. An idle port just goes down and no total changes. EndJob clears busy, so a job
            // end reported later for the same job is ignored.
            if (line.busy) EndJob(report.port, code, false, report, events);
            line.up = false;
            line.file.clear();
            line.action.clear();
            line.percent = -1;
            event(StationEvent::kPortDown);
            break;
        }
        default:
            if (const char* action = ActionOf(report.type)) {
                line.action = action;
                if (report.type == MSG_READ_START) line.file = report.text;
                // Only transfers report percentages, so they start at 0; other steps show no
                // progress.
                const bool counts = report.type == MSG_DOWNLOAD_START || report.type == MSG_READ_START;
                line.percent = counts ? 0 : -1;
                // Forgetting the last percentage handed out makes the first one of the new step go
                // out at once, even if it is lower than the previous step's.
                line.reported = -1;
            }
            break;
    }
}

// The line takes every percentage, but an event goes out only when one is due. After 10 went out,
// 12 and 14 are held back and 15 is sent. After 97, 100 is short of 102 but passes by the last
// clause, once.
void Board::Progress(unsigned port, int percent, const Report& report, std::vector<StationEvent>& events) {
    PortLine& line = Line(port);
    line.percent = percent;
    const bool due =
        line.reported < 0 || percent >= line.reported + kProgressStep || (percent == 100 && line.reported != 100);
    if (!due) return;
    line.reported = percent;
    StationEvent event;
    event.kind = StationEvent::kProgress;
    event.time = report.wall;
    event.port = port;
    event.socket = line.socket;
    event.file = line.file;
    event.action = line.action;
    event.percent = percent;
    events.push_back(std::move(event));
}

// Closes a job in the line, the totals and the events. It also serves a device that failed before
// any job: busy is then false, so the time is 0, no identity is asked for and the failure still
// counts.
void Board::EndJob(unsigned port, uint32_t code, bool stopped, const Report& report,
                   std::vector<StationEvent>& events) {
    PortLine& line = Line(port);
    DeviceResult result = code == 0 ? DeviceResult{} : _explain(port, code);
    // Set after the explanation, so the code and the stopped flag hold whatever the callback
    // filled in.
    result.code = code;
    result.stopped = stopped;
    result.verified = code == 0 && line.busy && line.verified;
    result.seconds = line.busy ? std::chrono::duration<double>(report.at - line.started).count() : 0;
    if (_given && line.busy) result.identity = _given(port, line.uid);
    // The verified flag, the time and the identity above all depend on busy, so it is cleared only
    // after them.
    line.busy = false;
    line.action.clear();
    line.percent = -1;
    line.last = result;
    // stopped is tested before the code, so a stopped job is neither burned nor failed and stays
    // out of Finished().
    if (stopped) {
        ++_totals.stopped;
    } else if (code == 0) {
        ++_totals.burned;
    } else {
        ++_totals.failed;
    }
    StationEvent event;
    event.kind = StationEvent::kJobEnd;
    event.time = report.wall;
    event.port = port;
    event.socket = line.socket;
    event.uid = line.uid;
    event.result = std::move(result);
    events.push_back(std::move(event));
}

// Ends each running job with the stop code, using the times passed in because no report came for
// them. EndJob looks up a port that already exists, so the map does not grow while it is being
// walked.
void Board::StopRunning(std::chrono::system_clock::time_point wall, std::chrono::steady_clock::time_point at,
                        std::vector<StationEvent>& events) {
    for (auto& [port, line] : _ports) {
        if (!line.busy) continue;
        Report report;
        report.port = port;
        report.wall = wall;
        report.at = at;
        EndJob(port, kStoppedCode, true, report, events);
    }
}

// The elapsed time counts from the station's start, the rate from the first job, so waiting for
// the first device does not lower it: 30 devices finished 1.5 hours after the first job began give
// 20 per hour. Failed devices count, stopped ones do not.
Totals Board::TotalsAt(std::chrono::steady_clock::time_point now) const {
    Totals totals = _totals;
    totals.seconds = std::chrono::duration<double>(now - _start).count();
    if (_firstJob && Finished() > 0) {
        const double hours = std::chrono::duration<double>(now - *_firstJob).count() / 3600.0;
        if (hours > 0) totals.devicesPerHour = Finished() / hours;
    }
    return totals;
}

}  // namespace Station
