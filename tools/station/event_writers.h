// SPDX-License-Identifier: Apache-2.0
// The event views that write lines: JSON objects for a line-control system,
// or plain text for output that is not a terminal (a log file, a pipe). One
// line per event, flushed at once, never redrawn.
#pragma once

#include <cjson/cJSON.h>

#include <cstdio>
#include <string>

#include "station_event.h"

namespace Station {

// One event as a compact JSON object (the README describes the schema).
std::string EventJson(const StationEvent& event);
// {"serial": "SN00000001", "mac": "02:00:00:00:00:00 02:00:00:00:00:01"}:
// each field the device took, by name; the caller owns the object.
cJSON* IdentityJson(const GivenIdentity& identity);

// Lines written and flushed one at a time; the first one that cannot be
// written (a full disk, a pipe whose reader has gone) is remembered with
// its reason, and nothing is written after it.
class LineOut {
public:
    explicit LineOut(std::FILE* out) : _out(out) {}
    void Line(const std::string& text);
    const std::string& Lost() const { return _lost; }

private:
    std::FILE* _out;
    std::string _lost;
};

class JsonEvents : public EventSink {
public:
    explicit JsonEvents(std::FILE* out) : _out(out) {}
    void WriteStart(const RunStart& start) override;
    void Write(const StationEvent& event) override;
    void WriteTotals(const Totals& totals) override;
    void WriteNotice(const char* about, bool ok, const std::string& text) override;
    const std::string& Lost() const override { return _out.Lost(); }

private:
    LineOut _out;
};

class PlainEvents : public EventSink {
public:
    explicit PlainEvents(std::FILE* out) : _out(out) {}
    void WriteStart(const RunStart& start) override;
    void Write(const StationEvent& event) override;
    void WriteTotals(const Totals& totals) override;
    void WriteNotice(const char* about, bool ok, const std::string& text) override;
    const std::string& Lost() const override { return _out.Lost(); }

private:
    LineOut _out;
};

}  // namespace Station
