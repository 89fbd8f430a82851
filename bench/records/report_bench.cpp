// SPDX-License-Identifier: Apache-2.0
// The report over many synthetic job rows, in SQLite and in PostgreSQL (a
// server of the benchmark's own): seconds for the whole report and for one
// --uid, --serial and --mac look-up, beside a plain scan of the same rows in
// the same run.
//
// Usage: report_bench [rows, default 1000000] [look-ups, default 20]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/postgres_server.h"
#include "common/temp_dir.h"
#include "record_db.h"
#include "report.h"
#include "schema.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rows made by the database itself: eight stations, three packages, two
// jobs per UID (odd i is the first: a quarter of those fail, and a third of
// the next quarter), a job every 3 s; two of three jobs signed; every job
// with its UID's serial and two MAC addresses.
std::string FillSql(Records::RecordDb::Kind kind, long rows) {
    const std::string time =
        kind == Records::RecordDb::Kind::kSqlite
            ? "strftime('%Y-%m-%dT%H:%M:%fZ', 1767225600 + i * 3 + OFFSET, 'unixepoch')"
            : "to_char(to_timestamp(1767225600 + i * 3 + OFFSET) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
    auto at = [&](const char* offset) {
        std::string text = time;
        text.replace(text.find("OFFSET"), 6, offset);
        return text;
    };
    const std::string cast = kind == Records::RecordDb::Kind::kSqlite ? "" : "::text";
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
           ") INSERT INTO jobs (job_id, station, port, uid, package, project, package_sha256, result_code,"
           " result_text, started_at, ended_at, seconds, part_change, backup_file, write_back_cali, attempt, signer, serial,"
           " macs)"
           " SELECT 'job' || i" + cast + ", 'station-' || (i % 8)" + cast + ", i % 16, 'UID-' || (i / 2)" + cast +
           ", 'fw-' || (i % 3)" + cast + " || '.pkg', 'line', 'ab', CASE WHEN i % 8 = 1 THEN 268"
           " WHEN i % 8 = 5 AND i % 3 = 0 THEN 137 ELSE 0 END, '', " + at("0") + ", " + at("12") +
           ", 10 + (i % 50) / 10.0, 'NA', 'NA', 'NA', 2 - i % 2, CASE WHEN i % 3 = 0 THEN '' ELSE '0123456789abcdef' END,"
           " 'SN' || (i / 2)" + cast + ", 'm0-' || (i / 2)" + cast + " || ' m1-' || (i / 2)" + cast + " FROM n";
}

// Whole reports per database; their median is printed.
constexpr int kRepeats = 5;

// Sorts values and gives their median.
double Median(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Seconds(const std::function<void()>& what) {
    const Clock::time_point start = Clock::now();
    what();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Check(bool ok, const std::string& what, const std::string& error) {
    if (ok) return;
    std::fprintf(stderr, "%s: %s\n", what.c_str(), error.c_str());
    std::exit(1);
}

void Measure(const char* name, const std::function<std::unique_ptr<Records::RecordDb>()>& open, long rows,
             int lookups) {
    std::string error;
    std::unique_ptr<Records::RecordDb> db = open();
    Check(db && Records::EnsureSchema(*db, error), name, error);
    const double fill = Seconds([&] {
        Check(db->Begin(error) && db->Run(FillSql(db->Dialect(), rows), {}, error) && db->Commit(error), "fill", error);
        Check(db->Run("ANALYZE", {}, error), "analyze", error);
    });
    // The baseline, one pass over every row's seconds, and the report take
    // turns, so that a machine busy with other work slows both alike.
    std::vector<double> scans, reports;
    Records::Report report;
    for (int i = 0; i < kRepeats; ++i) {
        scans.push_back(
            Seconds([&] { Check(db->Run("SELECT COUNT(*), SUM(seconds) FROM jobs", {}, error), "scan", error); }));
        reports.push_back(Seconds([&] {
            std::unique_ptr<Records::RecordDb> reader = open();
            Check(reader && Records::BuildReport(*reader, {}, report, error), "report", error);
        }));
    }
    const double scan = Median(scans), report_seconds = Median(reports);
    std::printf("%-10s %ld rows (filled in %.1f s): report median %.3f s of %d (%.3f to %.3f; plain scan %.3f s, ratio"
                " %.1f); %ld devices, first pass %.1f %%, %zu signer groups\n",
                name, report.all.jobs, fill, report_seconds, kRepeats, reports.front(), reports.back(), scan,
                report_seconds / scan, report.all.devices, 100 * report.all.firstPassYield, report.signers.size());
    // One device's two jobs, found by each of its names.
    const struct {
        const char* option;
        Records::DeviceKey key;
        const char* prefix;
    } finders[] = {{"--uid", Records::DeviceKey::kUid, "UID-"},
                   {"--serial", Records::DeviceKey::kSerial, "SN"},
                   {"--mac", Records::DeviceKey::kMac, "m1-"}};
    for (const auto& finder : finders) {
        std::vector<double> lookup_seconds;
        for (int i = 0; i < lookups; ++i) {
            std::vector<Records::JobRecord> jobs;
            const std::string value = finder.prefix + std::to_string(1 + (i * 7919L) % (rows / 2 - 1));
            lookup_seconds.push_back(Seconds([&] {
                std::unique_ptr<Records::RecordDb> reader = open();
                Check(reader && Records::DeviceJobs(*reader, finder.key, value, jobs, error), finder.option, error);
            }));
            Check(jobs.size() == 2, std::string(finder.option) + " " + value, std::to_string(jobs.size()) + " jobs");
        }
        std::sort(lookup_seconds.begin(), lookup_seconds.end());
        std::printf("%-10s %-8s median %.1f ms, max %.1f ms (of %d)\n", name, finder.option,
                    1000 * Median(lookup_seconds), 1000 * lookup_seconds.back(), lookups);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::max(10L, std::atol(argv[1])) : 1000000;
    const int lookups = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    std::printf("report over %ld synthetic rows; each figure includes opening the records\n", rows);
    std::fflush(stdout);
    TestSupport::TempDir dir;
    const std::string file = (dir / "records.db").string();
    Measure("SQLite", [&] {
        std::string error;
        return Records::OpenSqlite(file, error);
    }, rows, lookups);
    TestSupport::PostgresServer server;
    Measure("PostgreSQL", [&] {
        std::string error;
        return Records::OpenPostgres(server.Url(), error);
    }, rows, lookups);
    return 0;
}
