// SPDX-License-Identifier: Apache-2.0
// What the station reports: one event per change of a port, and the totals.
// The JSON lines, the plain lines and the live table are views of these.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "iso_time.h"

namespace Station {

// The identity a job gave its device, bound to the device's UID: each
// field that takes values with its text ("SN00000001", "02:00:00:00:00:00
// 02:00:00:00:00:01"), in the layout's order. Empty without provisioning.
struct GivenIdentity {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string serial;  // the text of the layout's first text field; empty when it has none
    std::string macs;    // the MAC fields' addresses, space-separated; empty when it has none
};

// How one device ended.
struct DeviceResult {
    uint32_t code = 0;         // 0: burned; else the library's code
    std::string text;          // the library's text of the code; empty when burned
    std::string popupStyle;    // "0" (none) to "3", as the library rates it
    std::string popup;         // the library's popup identifier, empty for none
    std::string operatorText;  // the station's words for that popup
    double seconds = 0;        // from job start to end
    bool stopped = false;      // ended by the station's own stop, not by the device
    bool verified = false;     // burned, and every partition written was read back as written
    std::string errorText;     // the library's whole account of the failure; empty when burned
    GivenIdentity identity;    // given to the device before it was written
};

struct StationEvent {
    enum Kind { kPortUp, kJobStart, kFileStart, kProgress, kUid, kJobEnd, kPortDown };
    Kind kind = kPortUp;
    std::chrono::system_clock::time_point time;
    unsigned port = 0;
    std::string socket;   // the operator's label of the port, "" for none
    std::string file;     // kFileStart, kProgress
    std::string action;   // kProgress: "download" or "read back"
    int percent = 0;      // kProgress
    std::string uid;      // kUid, kJobEnd (empty when none was read)
    DeviceResult result;  // kJobEnd
};

// What a run burns, as its start tells it.
struct RunStart {
    std::string package;    // the package's file name
    std::string project;
    int members = 0;
    std::string signature;  // "signed by <key id>", "unsigned", ...
    std::string portFilter;
    std::string records;    // where the job records go
};

struct Totals {
    unsigned burned = 0;
    unsigned failed = 0;
    unsigned stopped = 0;
    double devicesPerHour = 0;  // finished devices per hour since the first job started
    double seconds = 0;         // since the station started
};

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void WriteStart(const RunStart& start) = 0;
    virtual void Write(const StationEvent& event) = 0;
    virtual void WriteTotals(const Totals& totals) = 0;
    // A word on the station's work: about "records" (whether job records
    // can be written, and why not, or what happened) or "identity" (a pool
    // ran out: no new device is taken).
    virtual void WriteNotice(const char* about, bool ok, const std::string& text) = 0;
    // Why the events could not all be written; empty while they could.
    virtual const std::string& Lost() const = 0;
};

std::string ComName(unsigned port);
// "ok", "stopped", or "FAIL <code> <text>" with the operator's instruction.
std::string Describe(const DeviceResult& result);
// "burned 4  failed 0  stopped 0  41.2 devices/hour  0:05:49".
std::string Describe(const Totals& totals);
// A device-supplied text made safe for a terminal: control characters become '?'.
std::string Printable(const std::string& text);
// value rounded to the given number of decimals, for reports.
double Rounded(double value, int decimals);
// UTC, ISO 8601 with milliseconds: 2024-05-31T09:15:02.137Z.
using Records::IsoTime;

}  // namespace Station
