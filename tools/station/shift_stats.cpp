// SPDX-License-Identifier: Apache-2.0
// Counting the shift's devices and presenting the counts.
#include "shift_stats.h"

#include <algorithm>
#include <cstdio>

#include "support/error_code.h"

namespace Station {
namespace {

// A Prometheus label value: backslash, quote and line feed escaped.
std::string LabelValue(const std::string& text) {
    // A raw line feed would end the sample in the middle of its label, so it is written as a
    // backslash and an n. The text a"b becomes a\"b.
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Ten significant digits keep a Unix time whole: 1700000000 stays as it is, where the six digits
// of a plain %g would give 1.7e+09.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Takes a copy, since nth_element reorders it. For an even count the lower middle value is the
// largest of the front part: 4, 1, 3, 2 has upper 3 and lower 2, so 2.5. No values give 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    if (values.size() % 2) return values[middle];
    const double upper = values[middle];
    return (*std::max_element(values.begin(), values.begin() + middle) + upper) / 2;
}

}  // namespace

// Takes in one finished job. A stopped job enters the recent list and its own count only; passes,
// units, causes and times leave it out, so that a stop does not weigh on yield or cycle time.
void ShiftStats::Record(const StationEvent& job_end) {
    const DeviceResult& result = job_end.result;
    _recent.push_front(job_end);
    if (_recent.size() > kRecentDevices) _recent.pop_back();
    if (result.stopped) {
        ++_stopped;
        return;
    }
    const bool passed = result.code == 0;
    ++(passed ? _passed : _failed);
    // Insert reports true only for a UID not seen before, and a job without a UID is always a new
    // unit. A device that fails and then passes adds one to _failed, one to _passed and one to
    // _units, but none to _firstPassed.
    if (job_end.uid.empty() || _seenUids.insert(job_end.uid).second) {
        ++_units;
        if (passed) ++_firstPassed;
    }
    if (!passed) ++_causes[{result.code, result.text}];
    _cycles.push_back(result.seconds);
    _cycleSum += result.seconds;
    for (size_t i = 0; i < kCycleBuckets.size(); ++i) {
        // Buckets are cumulative: with bounds of, say, 10, 20 and 30, a job of 15 s raises the
        // last two. A time above the last bound raises none and shows only in the size of _cycles.
        if (result.seconds <= kCycleBuckets[i]) ++_buckets[i];
    }
}

// Adds the figures to an object the caller owns. Devices here are passed plus failed jobs, so a
// device burned twice counts twice, unlike in the yield, which goes by units.
void ShiftStats::AddSummary(cJSON* object, double devices_per_hour) const {
    const unsigned devices = _passed + _failed;
    cJSON_AddNumberToObject(object, "devices", devices);
    cJSON_AddNumberToObject(object, "passed", _passed);
    cJSON_AddNumberToObject(object, "failed", _failed);
    cJSON_AddNumberToObject(object, "stopped", _stopped);
    // A percentage, not a fraction: 3 first passes of 4 units give 75. No units give 0 instead of
    // a division by zero.
    cJSON_AddNumberToObject(object, "first_pass_yield", _units ? Rounded(100.0 * _firstPassed / _units, 1) : 0);
    // Scales the given rate down to the passes: 40 devices per hour with 9 of 10 passed give 36.
    cJSON_AddNumberToObject(object, "units_per_hour", devices ? Rounded(devices_per_hour * _passed / devices, 1) : 0);
    cJSON_AddNumberToObject(object, "median_seconds", Rounded(Median(_cycles), 2));
    cJSON* causes = cJSON_AddArrayToObject(object, "failures");
    for (const auto& [cause, count] : _causes) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddNumberToObject(item, "code", cause.first);
        cJSON_AddStringToObject(item, "cause", cause.second.c_str());
        cJSON_AddNumberToObject(item, "count", count);
        cJSON_AddItemToArray(causes, item);
    }
    cJSON* buckets = cJSON_AddArrayToObject(object, "cycle_buckets");
    unsigned below = 0;
    for (size_t i = 0; i <= kCycleBuckets.size(); ++i) {
        // Turns the cumulative counts back into counts per bucket: 2 and 5 with 6 devices become
        // 2, 3 and 1. The extra last round takes the times above every bound, with a null "le".
        // The bounds must ascend, or the subtraction would wrap.
        const unsigned cumulative = i < kCycleBuckets.size() ? _buckets[i] : devices;
        cJSON* item = cJSON_CreateObject();
        if (i < kCycleBuckets.size()) {
            cJSON_AddNumberToObject(item, "le", kCycleBuckets[i]);
        } else {
            cJSON_AddNullToObject(item, "le");
        }
        cJSON_AddNumberToObject(item, "count", cumulative - below);
        below = cumulative;
        cJSON_AddItemToArray(buckets, item);
    }
}

// Lists the newest job first, as Record pushes to the front. The caller owns the returned array.
cJSON* ShiftStats::RecentJson() const {
    cJSON* list = cJSON_CreateArray();
    for (const StationEvent& device : _recent) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "time", IsoTime(device.time).c_str());
        cJSON_AddStringToObject(item, "port", ComName(device.port).c_str());
        cJSON_AddStringToObject(item, "socket", device.socket.c_str());
        cJSON_AddStringToObject(item, "uid", device.uid.c_str());
        cJSON_AddStringToObject(item, "serial", device.result.identity.serial.c_str());
        cJSON_AddBoolToObject(item, "ok", device.result.code == 0);
        cJSON_AddNumberToObject(item, "code", device.result.code);
        cJSON_AddStringToObject(item, "text", device.result.text.c_str());
        cJSON_AddBoolToObject(item, "stopped", device.result.stopped);
        cJSON_AddBoolToObject(item, "verified", device.result.verified);
        cJSON_AddNumberToObject(item, "seconds", Rounded(device.result.seconds, 2));
        // Present only when there is such a text, so a reader must allow for its absence.
        if (!device.result.errorText.empty()) {
            cJSON_AddStringToObject(item, "error_text", device.result.errorText.c_str());
        }
        cJSON_AddItemToArray(list, item);
    }
    return list;
}

// Writes the Prometheus text format, where each metric's HELP and TYPE lines come before its
// samples. The two burning values are passed in because this class counts finished jobs only.
std::string ShiftStats::Metrics(unsigned ports_burning, bool burning) const {
    std::string out;
    out += "# HELP tarn_build_info The station's version; always 1.\n";
    out += "# TYPE tarn_build_info gauge\n";
    out += "tarn_build_info{version=\"" + LabelValue(TARN_VERSION) + "\"} 1\n";
    out += "# HELP process_start_time_seconds When the station started, in seconds since the Unix epoch.\n";
    out += "# TYPE process_start_time_seconds gauge\n";
    out += "process_start_time_seconds " +
           Number(std::chrono::duration<double>(_started.time_since_epoch()).count()) + "\n";
    out += "# HELP tarn_jobs_total Jobs finished since the station started, by result.\n";
    out += "# TYPE tarn_jobs_total counter\n";
    out += "tarn_jobs_total{result=\"passed\"} " + std::to_string(_passed) + "\n";
    out += "tarn_jobs_total{result=\"failed\"} " + std::to_string(_failed) + "\n";
    out += "tarn_jobs_total{result=\"stopped\"} " + std::to_string(_stopped) + "\n";
    out += "# HELP tarn_devices_total Devices finished since the station started, each counted once (by UID; "
           "every job without a UID is a device of its own).\n";
    out += "# TYPE tarn_devices_total counter\n";
    out += "tarn_devices_total " + std::to_string(_units) + "\n";
    out += "# HELP tarn_failures_total Failed jobs by the library's code and text.\n";
    out += "# TYPE tarn_failures_total counter\n";
    // The library's own causes are there from the start, at 0, so that the
    // first failure of each is an increase.
    std::map<std::pair<uint32_t, std::string>, unsigned> causes = _causes;
    for (uint32_t code = Errors::PCK_ERR_INCOMPLETE_DATA; code <= Errors::PCK_ERR_LAST; ++code) {
        // Works on the copy, so the zeros never reach AddSummary. A cause already counted keeps
        // its count, as emplace does not overwrite. The text is part of the key: the same code
        // with another text is a series of its own.
        if (code != Errors::PCK_ERR_CANCEL) causes.emplace(std::make_pair(code, Errors::TransformErrorText(code)), 0);
    }
    for (const auto& [cause, count] : causes) {
        out += "tarn_failures_total{code=\"" + std::to_string(cause.first) + "\",cause=\"" +
               LabelValue(cause.second) + "\"} " + std::to_string(count) + "\n";
    }
    out += "# HELP tarn_cycle_seconds Time from a finished device's job start to its end.\n";
    out += "# TYPE tarn_cycle_seconds histogram\n";
    for (size_t i = 0; i < kCycleBuckets.size(); ++i) {
        // Printed as stored, since a Prometheus histogram wants cumulative buckets.
        out += "tarn_cycle_seconds_bucket{le=\"" + Number(kCycleBuckets[i]) + "\"} " + std::to_string(_buckets[i]) +
               "\n";
    }
    // The +Inf bucket must equal the count below, so both come from the size of _cycles.
    out += "tarn_cycle_seconds_bucket{le=\"+Inf\"} " + std::to_string(_cycles.size()) + "\n";
    out += "tarn_cycle_seconds_sum " + Number(_cycleSum) + "\n";
    out += "tarn_cycle_seconds_count " + std::to_string(_cycles.size()) + "\n";
    out += "# HELP tarn_ports_burning Ports with a job running.\n";
    out += "# TYPE tarn_ports_burning gauge\n";
    out += "tarn_ports_burning " + std::to_string(ports_burning) + "\n";
    out += "# HELP tarn_burning 1 while the station burns, 0 after a stop from the dashboard.\n";
    out += "# TYPE tarn_burning gauge\n";
    out += "tarn_burning " + std::string(burning ? "1" : "0") + "\n";
    return out;
}

}  // namespace Station
