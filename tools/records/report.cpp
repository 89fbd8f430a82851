// One pass over the jobs of the window, counted here: both databases only
// filter and hand the rows over, which is the same work for either and
// faster than their grouped distinct counts over a million rows.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <unordered_map>

#include "iso_time.h"
#include "job_rows.h"

namespace Records {
namespace {

// $1 station, $2 since, $3 until. Without time bounds the rows are read in
// table order: through the time index every row would be a look-up of its own.
const char* const kBoundedWindow =
    " FROM jobs WHERE ($1 = '' OR station = $1) AND started_at >= $2 AND started_at < $3";
const char* const kWholeWindow = " FROM jobs WHERE ($1 = '' OR station = $1)";
// Sorts after every stored time.
const char* const kNoUntil = "~";

// Marks id in seen; true when it was not marked before.
bool FirstSight(std::vector<bool>& seen, uint32_t id) {
    if (id >= seen.size()) seen.resize(std::max<size_t>(id + 1, seen.size() * 2));
    if (seen[id]) return false;
    seen[id] = true;
    return true;
}

// What one group (all, a station, a package) has seen so far.
struct Tally {
    long jobs = 0, firstAttempts = 0, firstPasses = 0, devices = 0, passedDevices = 0;
    std::string firstStart, lastEnd;
    std::vector<double> passedSeconds;
    std::vector<bool> seen, passedSeen;  // by interned UID

    void Add(uint32_t uid, bool has_uid, bool passed, bool first, double seconds, const char* started,
             const char* ended) {
        ++jobs;
        if (has_uid) {
            if (FirstSight(seen, uid)) ++devices;
            if (passed && FirstSight(passedSeen, uid)) ++passedDevices;
        }
        if (first) {
            ++firstAttempts;
            if (passed) ++firstPasses;
        }
        if (passed) passedSeconds.push_back(seconds);
        if (firstStart.empty() || firstStart > started) firstStart = started;
        if (lastEnd < ended) lastEnd = ended;
    }

    Figures Done(const std::string& name) {
        Figures figures;
        figures.name = name;
        figures.jobs = jobs;
        figures.devices = devices;
        figures.passed = passedDevices;
        figures.failed = figures.devices - figures.passed;
        figures.firstAttempts = firstAttempts;
        figures.firstPasses = firstPasses;
        if (firstAttempts > 0) figures.firstPassYield = static_cast<double>(firstPasses) / firstAttempts;
        figures.firstStart = firstStart;
        figures.lastEnd = lastEnd;
        const double hours = SecondsBetween(firstStart, lastEnd) / 3600.0;
        if (hours > 0) figures.unitsPerHour = figures.passed / hours;
        CycleTimes(passedSeconds, figures.medianSeconds, figures.p95Seconds);
        return figures;
    }
};

// The group's tally; looked up without making a string for every row.
Tally& GroupOf(std::map<std::string, Tally, std::less<>>& groups, const char* name) {
    const std::string_view key = name ? name : "";
    auto found = groups.find(key);
    if (found == groups.end()) found = groups.emplace(std::string(key), Tally{}).first;
    return found->second;
}

std::vector<Figures> AllDone(std::map<std::string, Tally, std::less<>>& tallies) {
    std::vector<Figures> figures;
    for (auto& [name, tally] : tallies) figures.push_back(tally.Done(name));
    return figures;
}

}  // namespace

void CycleTimes(std::vector<double>& values, double& median, double& p95) {
    median = p95 = 0;
    if (values.empty()) return;
    const size_t n = values.size();
    // Each rank is put in place on its own, which is linear; the values
    // below a placed one are all smaller, so its neighbour is their largest.
    auto at = [&](size_t rank) {
        std::nth_element(values.begin(), values.begin() + static_cast<long>(rank), values.end());
        return values[rank];
    };
    p95 = at(static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n))) - 1);
    const double upper = at(n / 2);
    median = n % 2 ? upper : (*std::max_element(values.begin(), values.begin() + static_cast<long>(n / 2)) + upper) / 2;
}

bool BuildReport(RecordDb& db, const ReportFilter& filter, Report& report, std::string& error) {
    report = Report{};
    report.filter = filter;
    Tally all;
    std::map<std::string, Tally, std::less<>> stations, packages;
    std::map<std::pair<uint32_t, std::string>, long> causes;
    std::unordered_map<std::string, uint32_t> uids;
    std::string uid_key;
    const bool bounded = !filter.since.empty() || !filter.until.empty();
    const bool read = db.Run(
        std::string("SELECT station, package, uid, attempt, result_code, result_text, seconds, started_at, ended_at") +
            (bounded ? kBoundedWindow : kWholeWindow),
        bounded ? std::vector<Param>{filter.station, filter.since, filter.until.empty() ? kNoUntil : filter.until}
                : std::vector<Param>{filter.station},
        [&](const RowView& row) {
            const char* uid_text = row.Text(2);
            const bool has_uid = uid_text && *uid_text;
            uint32_t uid = 0;
            if (has_uid) {
                uid_key.assign(uid_text);
                uid = uids.emplace(uid_key, static_cast<uint32_t>(uids.size())).first->second;
            }
            const bool first = row.Number(3) == 1;
            const uint32_t code = static_cast<uint32_t>(row.Number(4));
            const double seconds = row.Number(6);
            const char* started = row.Text(7);
            const char* ended = row.Text(8);
            for (Tally* tally : {&all, &GroupOf(stations, row.Text(0)), &GroupOf(packages, row.Text(1))}) {
                tally->Add(uid, has_uid, code == 0, first, seconds, started, ended);
            }
            if (code != 0) ++causes[{code, row.String(5)}];
        },
        error);
    if (!read) return false;
    report.all = all.Done("all");
    report.stations = AllDone(stations);
    report.packages = AllDone(packages);
    for (const auto& [cause, jobs] : causes) report.causes.push_back(Cause{cause.first, cause.second, jobs});
    // Most frequent first; the map already put equal counts in code order.
    std::stable_sort(report.causes.begin(), report.causes.end(),
                     [](const Cause& a, const Cause& b) { return a.jobs > b.jobs; });
    return true;
}

bool DeviceJobs(RecordDb& db, const std::string& uid, std::vector<JobRecord>& jobs, std::string& error) {
    jobs.clear();
    return db.Run(std::string("SELECT ") + kJobColumns + " FROM jobs WHERE uid = $1 ORDER BY started_at, id", {uid},
                  [&](const RowView& row) { jobs.push_back(RecordFromRow(row)); }, error);
}

}  // namespace Records
