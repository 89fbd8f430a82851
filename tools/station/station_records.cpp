// SPDX-License-Identifier: Apache-2.0
// Records of job ends, held in order while they cannot be written.
#include "station_records.h"

namespace Station {

// Keep queues the record of a job end behind those already held, and WriteHeld empties the queue
// from the front, stopping at the first record the sink refuses. Keep and Retry share that queue,
// so records reach the sink in the order Keep took them.
StationRecords::StationRecords(std::unique_ptr<Records::RecordSink> sink, Records::RunFacts run,
                               std::string config_dir)
    : _sink(std::move(sink)), _run(std::move(run)), _configDir(std::move(config_dir)) {}

bool StationRecords::Keep(const StationEvent& job_end) {
    if (!_sink) return true;
    const std::string uid_log = _configDir + "/UID/" + ComName(job_end.port) + "_UID.csv";
    _held.push_back(Records::EndedJob(_run, job_end.port, job_end.uid, job_end.result.code, job_end.result.text,
                                      job_end.time, job_end.result.seconds, uid_log));
    _held.back().verified = job_end.result.verified;
    _held.back().errorText = job_end.result.errorText;
    _held.back().serial = job_end.result.identity.serial;
    _held.back().macs = job_end.result.identity.macs;
    // With older records held, the new one just queues and the result is false; Retry writes it in
    // its turn.
    return _held.size() == 1 && WriteHeld();
}

bool StationRecords::Retry() { return WriteHeld(); }

bool StationRecords::WriteHeld() {
    while (!_held.empty()) {
        if (!_sink->Write(_held.front(), _reason)) return false;
        _held.erase(_held.begin());
    }
    _reason.clear();
    return true;
}

}  // namespace Station
