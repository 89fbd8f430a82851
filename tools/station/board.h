// SPDX-License-Identifier: Apache-2.0
// The station's picture of its ports: what each one is doing, how its last
// device ended, and the totals. Fed with the library's progress reports on
// the main thread; every change it makes is also handed out as an event.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "report_queue.h"
#include "station_event.h"

namespace Station {

struct PortLine {
    bool up = false;
    bool busy = false;   // a job runs
    std::string socket;  // the operator's label of the port
    std::string uid;
    std::string file;
    std::string action;
    int percent = -1;  // -1: no progress to show
    bool verified = false;  // the library said the job's partitions read back as written
    std::optional<DeviceResult> last;
    std::chrono::steady_clock::time_point started;

    int reported = -1;  // the last percentage handed out as an event
};

class Board {
public:
    // Words for a failed device's code (the library's text, its popup).
    using Explain = std::function<DeviceResult(unsigned port, uint32_t code)>;

    // The operator's label of a port ("" for none), asked at each job start.
    using Label = std::function<std::string(unsigned port)>;

    // The identity given to a device on a port at its job's end, asked once
    // per job.
    using Given = std::function<GivenIdentity(unsigned port, const std::string& uid)>;

    Board(Explain explain, std::chrono::steady_clock::time_point start, Label label = nullptr, Given given = nullptr);

    // Applies one report; appends the events it makes.
    void Apply(const Report& report, std::vector<StationEvent>& events);
    // The station is stopping the burn: jobs that end from now on were stopped.
    void Stopping() { _stopping = true; }
    // The burn runs again after a stop that did not end the station.
    void Resumed() { _stopping = false; }
    // After the burn was stopped: every job still running ends as stopped.
    void StopRunning(std::chrono::system_clock::time_point wall, std::chrono::steady_clock::time_point at,
                     std::vector<StationEvent>& events);

    const std::map<unsigned, PortLine>& Ports() const { return _ports; }
    // The ports whose lines changed since the last call: what a copy of the
    // board must take again.
    std::set<unsigned> TakeChanged() { return std::exchange(_changed, {}); }
    Totals TotalsAt(std::chrono::steady_clock::time_point now) const;
    unsigned Finished() const { return _totals.burned + _totals.failed; }

private:
    void EndJob(unsigned port, uint32_t code, bool stopped, const Report& report, std::vector<StationEvent>& events);
    void Progress(unsigned port, int percent, const Report& report, std::vector<StationEvent>& events);
    // A port's line, about to change.
    PortLine& Line(unsigned port);

    Explain _explain;
    Label _label;
    Given _given;
    std::chrono::steady_clock::time_point _start;
    std::optional<std::chrono::steady_clock::time_point> _firstJob;
    std::map<unsigned, PortLine> _ports;
    std::set<unsigned> _changed;
    Totals _totals;
    bool _stopping = false;
};

}  // namespace Station
