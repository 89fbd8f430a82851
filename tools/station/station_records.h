// SPDX-License-Identifier: Apache-2.0
// The station's job records: the record of every job end is written before
// the end is shown. A record that cannot be written is held, and the
// station burns no further device until it is written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "job_facts.h"
#include "record_sink.h"
#include "station_event.h"

namespace Station {

class StationRecords {
public:
    // Without a sink (--records=off) nothing is recorded.
    StationRecords(std::unique_ptr<Records::RecordSink> sink, Records::RunFacts run, std::string config_dir);

    // Writes the record of a job end, unless records are held already;
    // false when it is held (the reason is in Reason()).
    bool Keep(const StationEvent& job_end);
    bool Holding() const { return !_held.empty(); }
    // Writes the held records again, in order; true when none is left.
    bool Retry();
    const std::string& Reason() const { return _reason; }
    std::vector<std::string> Notices() { return _sink ? _sink->TakeNotices() : std::vector<std::string>{}; }
    std::string Where() const { return _sink ? _sink->Where() : "nowhere (--records=off)"; }

private:
    bool WriteHeld();

    std::unique_ptr<Records::RecordSink> _sink;
    Records::RunFacts _run;
    std::string _configDir;
    std::vector<Records::JobRecord> _held;
    std::string _reason;
};

}  // namespace Station
