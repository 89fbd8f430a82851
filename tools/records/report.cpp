// Counting is left to the database (one grouped query per view); the cycle
// times of the burned jobs are read once and ranked here, which both
// databases can do alike.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "iso_time.h"
#include "job_rows.h"

namespace Records {
namespace {

// $1 since, $2 until, $3 station.
const char* const kWindow = " FROM jobs WHERE started_at >= $1 AND started_at < $2 AND ($3 = '' OR station = $3)";
// Sorts after every stored time.
const char* const kNoUntil = "~";

std::vector<Param> WindowParams(const ReportFilter& filter) {
    return {filter.since, filter.until.empty() ? kNoUntil : filter.until, filter.station};
}

// key_column is one of this file's fixed column names, never outside input;
// null for one group of all jobs.
bool Grouped(RecordDb& db, const ReportFilter& filter, const char* key_column, std::vector<Figures>& groups,
             std::string& error) {
    const std::string grouping =
        key_column ? std::string(" GROUP BY ") + key_column + " ORDER BY " + key_column : std::string();
    const std::string sql =
        std::string("SELECT ") + (key_column ? key_column : "'all'") +
        ", COUNT(*), COUNT(DISTINCT CASE WHEN uid <> '' THEN uid END),"
        " COUNT(DISTINCT CASE WHEN uid <> '' AND result_code = 0 THEN uid END),"
        " SUM(CASE WHEN attempt = 1 THEN 1 ELSE 0 END), SUM(CASE WHEN attempt = 1 AND result_code = 0 THEN 1 ELSE 0 END),"
        " MIN(started_at), MAX(ended_at)" +
        kWindow + grouping;
    return db.Run(sql, WindowParams(filter),
                  [&](const RowView& row) {
                      Figures figures;
                      figures.name = row.String(0);
                      figures.jobs = static_cast<long>(row.Number(1));
                      figures.devices = static_cast<long>(row.Number(2));
                      figures.passed = static_cast<long>(row.Number(3));
                      figures.failed = figures.devices - figures.passed;
                      figures.firstAttempts = static_cast<long>(row.Number(4));
                      figures.firstPasses = static_cast<long>(row.Number(5));
                      figures.firstStart = row.String(6);
                      figures.lastEnd = row.String(7);
                      if (figures.firstAttempts > 0) {
                          figures.firstPassYield = static_cast<double>(figures.firstPasses) / figures.firstAttempts;
                      }
                      const double hours = SecondsBetween(figures.firstStart, figures.lastEnd) / 3600.0;
                      if (hours > 0) figures.unitsPerHour = figures.passed / hours;
                      groups.push_back(std::move(figures));
                  },
                  error);
}

void SetCycleTimes(std::vector<Figures>& groups, std::map<std::string, std::vector<double>>& seconds) {
    for (Figures& figures : groups) CycleTimes(seconds[figures.name], figures.medianSeconds, figures.p95Seconds);
}

}  // namespace

void CycleTimes(std::vector<double>& values, double& median, double& p95) {
    median = p95 = 0;
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    p95 = values[static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n))) - 1];
}

bool BuildReport(RecordDb& db, const ReportFilter& filter, Report& report, std::string& error) {
    report = Report{};
    report.filter = filter;
    std::vector<Figures> all;
    if (!Grouped(db, filter, nullptr, all, error) || !Grouped(db, filter, "station", report.stations, error) ||
        !Grouped(db, filter, "package", report.packages, error)) {
        return false;
    }
    report.all = all.front();

    std::vector<double> every;
    std::map<std::string, std::vector<double>> by_station, by_package;
    if (!db.Run(std::string("SELECT station, package, seconds") + kWindow + " AND result_code = 0",
                WindowParams(filter),
                [&](const RowView& row) {
                    const double seconds = row.Number(2);
                    every.push_back(seconds);
                    by_station[row.String(0)].push_back(seconds);
                    by_package[row.String(1)].push_back(seconds);
                },
                error)) {
        return false;
    }
    CycleTimes(every, report.all.medianSeconds, report.all.p95Seconds);
    SetCycleTimes(report.stations, by_station);
    SetCycleTimes(report.packages, by_package);

    return db.Run(std::string("SELECT result_code, result_text, COUNT(*)") + kWindow +
                      " AND result_code <> 0 GROUP BY result_code, result_text ORDER BY COUNT(*) DESC, result_code,"
                      " result_text",
                  WindowParams(filter),
                  [&](const RowView& row) {
                      report.causes.push_back(Cause{static_cast<uint32_t>(row.Number(0)), row.String(1),
                                                    static_cast<long>(row.Number(2))});
                  },
                  error);
}

bool DeviceJobs(RecordDb& db, const std::string& uid, std::vector<JobRecord>& jobs, std::string& error) {
    jobs.clear();
    return db.Run(std::string("SELECT ") + kJobColumns + " FROM jobs WHERE uid = $1 ORDER BY started_at, id", {uid},
                  [&](const RowView& row) { jobs.push_back(RecordFromRow(row)); }, error);
}

}  // namespace Records
