// SPDX-License-Identifier: Apache-2.0
// The report's figures from either database. What adds up across groups
// (jobs, first attempts and passes, first start and last end, causes) is
// added per station, package, signer and result; distinct devices and the
// ranks of cycle times do not add up, so they are counted here over the jobs
// that matter for them. PostgreSQL adds up on the server and hands over only
// the UIDs and the burned jobs' seconds: its own distinct counts and
// percentiles for every view cost several times the transfer they would
// save. SQLite groups by sorting, so one pass over its rows feeds both here
// instead.
#include "report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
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

// Every job of the window, for the single pass.
const char* const kJobs =
    "SELECT station, package, result_code, result_text, attempt, started_at, ended_at, uid, seconds, verified, signer";
// The jobs added up per station, package, signer and result. Times are compared
// byte-wise, which is their order and cheaper than the database's collation.
const char* const kGroupedCounts =
    "SELECT station, package, result_code, result_text, COUNT(*), COUNT(*) FILTER (WHERE attempt = 1),"
    " COUNT(*) FILTER (WHERE attempt = 1 AND result_code = 0), MIN(started_at COLLATE \"C\"),"
    " MAX(ended_at COLLATE \"C\"), COUNT(*) FILTER (WHERE verified = 1 AND result_code = 0), signer";
const char* const kGroupedBy = " GROUP BY station, package, signer, result_code, result_text";
// What devices and cycle times need: the UID and a burned job's seconds
// (NULL for the others); jobs without a UID only when they burned.
const char* const kDeviceJobs = "SELECT station, package, uid, CASE WHEN result_code = 0 THEN seconds END, signer";
const char* const kDeviceJobsWhere = " AND (uid <> '' OR result_code = 0)";

// Each pool's bounds and, in values, what is bound, what open leases hold
// (and of that what is bound or void), and what is void. Leases never
// overlap and a void range lies inside at most one lease, so matching a
// row to the open lease that holds its first value counts it once.
const char* const kPools =
    "SELECT p.name, p.kind, p.first_value, p.last_value, p.step, p.next_value,"
    " (SELECT COUNT(*) FROM identity_values v WHERE v.pool = p.name),"
    " (SELECT COALESCE(SUM(l.last_value - l.first_value + 1), 0) FROM identity_leases l"
    "  WHERE l.pool = p.name AND l.closed_at IS NULL),"
    " (SELECT COUNT(*) FROM identity_values v JOIN identity_leases l ON l.pool = v.pool"
    "  AND v.value BETWEEN l.first_value AND l.last_value WHERE v.pool = p.name AND l.closed_at IS NULL),"
    " (SELECT COALESCE(SUM(d.last_value - d.first_value + 1), 0) FROM identity_void d JOIN identity_leases l"
    "  ON l.pool = d.pool AND d.first_value BETWEEN l.first_value AND l.last_value"
    "  WHERE d.pool = p.name AND l.closed_at IS NULL),"
    " (SELECT COALESCE(SUM(d.last_value - d.first_value + 1), 0) FROM identity_void d WHERE d.pool = p.name)"
    " FROM identity_pools p ORDER BY p.name";

// The jobs of the devices a key names. A MAC is matched as a whole word of
// the space-separated list, which needs each database's own string search.
const char* const kJobsOfUid = " FROM jobs WHERE uid = $1";
const char* const kJobsOfSerial = " FROM jobs WHERE uid IN (SELECT uid FROM jobs WHERE serial = $1 AND uid <> '')";
const char* const kJobsOfMacSqlite =
    " FROM jobs WHERE uid IN (SELECT uid FROM jobs"
    " WHERE instr(' ' || macs || ' ', ' ' || $1 || ' ') > 0 AND uid <> '')";
const char* const kJobsOfMacPostgres =
    " FROM jobs WHERE uid IN (SELECT uid FROM jobs"
    " WHERE strpos(' ' || macs || ' ', ' ' || $1 || ' ') > 0 AND uid <> '')";

// One snapshot for both queries, so stations writing meanwhile cannot make
// the devices disagree with the jobs.
const char* const kSnapshot = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

// Marks id in seen; true when it was not marked before.
bool FirstSight(std::vector<bool>& seen, uint32_t id) {
    if (id >= seen.size()) seen.resize(std::max<size_t>(id + 1, seen.size() * 2));
    if (seen[id]) return false;
    seen[id] = true;
    return true;
}

// Jobs of one station, package and result: a single job, or a database's group of them.
struct Counts {
    long jobs = 0, firstAttempts = 0, firstPasses = 0, passes = 0, verifiedPasses = 0;
    const char* started = "";  // the first start
    const char* ended = "";    // the last end
};

// What one group (all, a station, a package, a signer) has seen so far.
struct Tally {
    long jobs = 0, firstAttempts = 0, firstPasses = 0, passes = 0, verifiedPasses = 0, devices = 0, passedDevices = 0;
    std::string firstStart, lastEnd;
    std::vector<double> passedSeconds;
    std::vector<bool> seen, passedSeen;  // by interned UID

    void AddCounts(const Counts& counts) {
        jobs += counts.jobs;
        firstAttempts += counts.firstAttempts;
        firstPasses += counts.firstPasses;
        passes += counts.passes;
        verifiedPasses += counts.verifiedPasses;
        if (firstStart.empty() || firstStart > counts.started) firstStart = counts.started;
        if (lastEnd < counts.ended) lastEnd = counts.ended;
    }

    void AddDevice(uint32_t uid, bool has_uid, bool passed, double seconds) {
        if (has_uid) {
            if (FirstSight(seen, uid)) ++devices;
            if (passed && FirstSight(passedSeen, uid)) ++passedDevices;
        }
        if (passed) passedSeconds.push_back(seconds);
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
        figures.passes = passes;
        figures.verifiedPasses = verifiedPasses;
        if (firstAttempts > 0) figures.firstPassYield = static_cast<double>(firstPasses) / firstAttempts;
        figures.firstStart = firstStart;
        figures.lastEnd = lastEnd;
        const double hours = SecondsBetween(firstStart, lastEnd) / 3600.0;
        if (hours > 0) figures.unitsPerHour = figures.passed / hours;
        CycleTimes(passedSeconds, figures.medianSeconds, figures.p95Seconds);
        return figures;
    }
};

using Groups = std::map<std::string, Tally, std::less<>>;

// The group's tally; looked up without making a string for every row.
Tally& GroupOf(Groups& groups, const char* name) {
    const std::string_view key = name ? name : "";
    auto found = groups.find(key);
    if (found == groups.end()) found = groups.emplace(std::string(key), Tally{}).first;
    return found->second;
}

std::vector<Figures> AllDone(Groups& tallies) {
    std::vector<Figures> figures;
    for (auto& [name, tally] : tallies) figures.push_back(tally.Done(name));
    return figures;
}

// The group of a job's signer: its key id, or what stands for none.
const char* SignerGroup(const char* signer) {
    if (!signer) return kUnknownSignerGroup;
    return *signer ? signer : kUnsignedGroup;
}

// The tallies of every view of the report, fed from rows whose first two
// columns are the station and the package.
class Tallies {
public:
    using Views = std::array<Tally*, 4>;  // all, the row's station, package and signer

    Views Of(const RowView& row, int signerColumn) {
        return {&_all, &GroupOf(_stations, row.Text(0)), &GroupOf(_packages, row.Text(1)),
                &GroupOf(_signers, SignerGroup(row.Text(signerColumn)))};
    }

    // Counts from the columns after the station and package: result code,
    // result text, then either one job's attempt, start, end and read-back,
    // or a group's jobs, first attempts, first passes, first start, last end
    // and verified passes.
    void AddCounts(const Views& views, const RowView& row, bool grouped) {
        const auto code = static_cast<uint32_t>(row.Number(2));
        Counts counts;
        if (grouped) {
            const long jobs = static_cast<long>(row.Number(4));
            counts = {jobs, static_cast<long>(row.Number(5)), static_cast<long>(row.Number(6)), code == 0 ? jobs : 0,
                      static_cast<long>(row.Number(9)), row.Text(7), row.Text(8)};
        } else {
            const bool first = row.Number(4) == 1;
            const bool passed = code == 0;
            counts = {1, first ? 1 : 0, first && passed ? 1 : 0, passed ? 1 : 0, passed && row.Number(9) == 1 ? 1 : 0,
                      row.Text(5), row.Text(6)};
        }
        for (Tally* tally : views) tally->AddCounts(counts);
        if (code != 0) _causes[{code, row.String(3)}] += counts.jobs;
    }

    // A job's UID and whether it burned in how many seconds.
    void AddDevice(const Views& views, const char* uid_text, bool passed, double seconds) {
        const bool has_uid = uid_text && *uid_text;
        uint32_t uid = 0;
        if (has_uid) {
            _uidKey.assign(uid_text);  // reused: a UID already seen costs no allocation
            uid = _uids.try_emplace(_uidKey, static_cast<uint32_t>(_uids.size())).first->second;
        }
        for (Tally* tally : views) tally->AddDevice(uid, has_uid, passed, seconds);
    }

    void Done(Report& report) {
        report.all = _all.Done("all");
        report.stations = AllDone(_stations);
        report.packages = AllDone(_packages);
        report.signers = AllDone(_signers);
        for (const auto& [cause, jobs] : _causes) report.causes.push_back(Cause{cause.first, cause.second, jobs});
        // Most frequent first; the map already put equal counts in code order.
        std::stable_sort(report.causes.begin(), report.causes.end(),
                         [](const Cause& a, const Cause& b) { return a.jobs > b.jobs; });
    }

private:
    Tally _all;
    Groups _stations, _packages, _signers;
    std::map<std::pair<uint32_t, std::string>, long> _causes;
    std::unordered_map<std::string, uint32_t> _uids;
    std::string _uidKey;
};

// Both queries of PostgreSQL in one snapshot.
bool ReadGrouped(RecordDb& db, const std::string& window, const std::vector<Param>& params, Tallies& tallies,
                 std::string& error) {
    if (!db.Run(kSnapshot, {}, error)) return false;
    const bool read =
        db.Run(kGroupedCounts + window + kGroupedBy, params,
               [&](const RowView& row) { tallies.AddCounts(tallies.Of(row, 10), row, true); }, error) &&
        db.Run(kDeviceJobs + window + kDeviceJobsWhere, params,
               [&](const RowView& row) {
                   const bool passed = row.Text(3) != nullptr;
                   tallies.AddDevice(tallies.Of(row, 4), row.Text(2), passed, row.Number(3));
               },
               error);
    db.Rollback();  // read only: nothing to keep
    return read;
}

bool ReadJobs(RecordDb& db, const std::string& window, const std::vector<Param>& params, Tallies& tallies,
              std::string& error) {
    return db.Run(kJobs + window, params,
                  [&](const RowView& row) {
                      const Tallies::Views views = tallies.Of(row, 10);
                      tallies.AddCounts(views, row, false);
                      tallies.AddDevice(views, row.Text(7), row.Number(2) == 0, row.Number(8));
                  },
                  error);
}

uint64_t Whole(const RowView& row, int column) { return std::strtoull(row.String(column).c_str(), nullptr, 10); }

bool ReadPools(RecordDb& db, std::vector<PoolUse>& pools, std::string& error) {
    return db.Run(kPools, {},
                  [&](const RowView& row) {
                      PoolUse pool;
                      pool.name = row.String(0);
                      pool.kind = row.String(1);
                      pool.first = Whole(row, 2);
                      pool.last = Whole(row, 3);
                      pool.step = std::max<uint64_t>(Whole(row, 4), 1);
                      const uint64_t next = Whole(row, 5);
                      pool.given = Whole(row, 6);
                      const uint64_t openValues = Whole(row, 7), boundInOpen = Whole(row, 8),
                                     voidInOpen = Whole(row, 9);
                      const uint64_t openDevices = (openValues - std::min(voidInOpen, openValues)) / pool.step;
                      pool.leased = openDevices - std::min(boundInOpen, openDevices);
                      pool.voided = Whole(row, 10) / pool.step;
                      // next never passes last + 1: what is left is whole blocks of step values.
                      pool.left = next <= pool.last ? (pool.last - next + 1) / pool.step : 0;
                      pools.push_back(pool);
                  },
                  error);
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
    const bool bounded = !filter.since.empty() || !filter.until.empty();
    const std::string window = bounded ? kBoundedWindow : kWholeWindow;
    const std::vector<Param> params =
        bounded ? std::vector<Param>{filter.station, filter.since, filter.until.empty() ? kNoUntil : filter.until}
                : std::vector<Param>{filter.station};
    Tallies tallies;
    const bool read = db.Dialect() == RecordDb::Kind::kPostgres ? ReadGrouped(db, window, params, tallies, error)
                                                                 : ReadJobs(db, window, params, tallies, error);
    if (!read) return false;
    tallies.Done(report);
    return ReadPools(db, report.pools, error);
}

bool DeviceJobs(RecordDb& db, DeviceKey key, const std::string& value, std::vector<JobRecord>& jobs,
                std::string& error) {
    jobs.clear();
    // Jobs that gave no identity hold empty texts: an empty one names no device.
    if (key != DeviceKey::kUid && value.empty()) return true;
    const char* which = key == DeviceKey::kUid      ? kJobsOfUid
                        : key == DeviceKey::kSerial ? kJobsOfSerial
                        : db.Dialect() == RecordDb::Kind::kSqlite ? kJobsOfMacSqlite
                                                                  : kJobsOfMacPostgres;
    return db.Run(std::string("SELECT ") + kJobColumns + which + " ORDER BY started_at, id", {value},
                  [&](const RowView& row) { jobs.push_back(RecordFromRow(row)); }, error);
}

}  // namespace Records
