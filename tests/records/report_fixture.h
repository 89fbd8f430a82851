// SPDX-License-Identifier: Apache-2.0
// Seven jobs of two stations, two signers and three identities, a
// station's leases, with report figures worked out by hand, for either
// database.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "identity_store.h"
#include "job_facts.h"
#include "job_rows.h"
#include "report.h"

namespace RecordsTest {

constexpr const char* kFixtureSigner = "0123456789abcdef";
constexpr const char* kLateSigner = "fedcba9876543210";

inline Records::JobRecord Job(const std::string& station, const std::string& package, const std::string& uid,
                              uint32_t code, const std::string& started, const std::string& ended, double seconds) {
    Records::JobRecord job;
    job.jobId = Records::NewJobId();
    job.station = station;
    job.port = 3;
    job.uid = uid;
    job.package = package;
    job.project = "line";
    job.packageSha256 = std::string(64, 'a');
    job.resultCode = code;
    job.resultText = code == 0 ? "" : code == 268 ? "USB REMOVED" : "PARTITION UNKNOWN";
    job.startedAt = "2026-01-01T" + started + ".000Z";
    job.endedAt = "2026-01-01T" + ended + ".000Z";
    job.seconds = seconds;
    return job;
}

inline void WriteReportFixture(Records::RecordDb& db) {
    const Records::JobRecord jobs[] = {
        Job("A", "p1.pkg", "U1", 0, "08:00:00", "08:00:10", 10),   Job("A", "p1.pkg", "U2", 268, "08:05:00", "08:05:03", 3),
        Job("A", "p1.pkg", "U2", 0, "08:10:00", "08:10:12", 12),   Job("A", "p1.pkg", "U3", 181, "08:20:00", "08:20:05", 5),
        Job("B", "p2.pkg", "U4", 0, "08:30:00", "08:30:20", 20),   Job("B", "p2.pkg", "", 268, "08:40:00", "08:40:01", 1),
        Job("B", "p2.pkg", "U3", 181, "08:59:56", "09:00:00", 4),
    };
    // Each passed device took a serial and two MAC addresses.
    const std::map<std::string, std::pair<std::string, std::string>> identities = {
        {"U1", {"SN00000001", "02:00:00:00:00:10 02:00:00:00:00:11"}},
        {"U2", {"SN00000002", "02:00:00:00:00:12 02:00:00:00:00:13"}},
        {"U4", {"SN00000003", "02:00:00:00:00:14 02:00:00:00:00:15"}}};
    std::string error;
    for (Records::JobRecord job : jobs) {
        // U1's pass was read back; a failed job is never a verified pass.
        job.verified = job.uid == "U1" || job.resultCode == 181;
        if (job.resultCode != 0) job.errorText = "job COM3: entry app: Send data: " + std::to_string(job.resultCode);
        // p1.pkg was signed by one key; p2.pkg was unsigned until U3's retry.
        job.signer = job.package == "p1.pkg" ? kFixtureSigner : job.startedAt > "2026-01-01T08:50" ? kLateSigner : "";
        if (job.resultCode == 0 && identities.count(job.uid)) {
            std::tie(job.serial, job.macs) = identities.at(job.uid);
        }
        ASSERT_TRUE(Records::WriteJob(db, job, error)) << error;
    }
    Records::IdentityStore store(db);
    const std::vector<Records::IdentityPool> pools = {{"serial", "text", 1, 99, 1, "serial"},
                                                      {"mac", "mac", 0x020000000010, 0x0200000000ff, 2, "mac"}};
    ASSERT_TRUE(store.UsePools(pools, error)) << error;
    for (const char* uid : {"U1", "U2", "U4"}) {
        const Records::TakenIdentity taken = store.Take(uid, "A");
        ASSERT_EQ(taken.end, Records::TakenIdentity::End::kTaken) << taken.error;
    }
    // Station B's leases, in devices: an open one of ten, of which U5 holds
    // the first and the second lost a conflict; a closed one of four, of
    // which U6 holds the first and the rest was never used. Each pool's
    // next free value is past both.
    const struct {
        const char* pool;
        uint64_t first, step;
    } leased[] = {{"serial", 4, 1}, {"mac", 0x020000000016, 2}};
    auto add = [&](const char* sql, const std::vector<Records::Param>& params) {
        ASSERT_TRUE(db.Run(sql, params, error)) << error;
    };
    for (const auto& pool : leased) {
        auto value = [&](uint64_t device) { return std::to_string(pool.first + device * pool.step); };
        auto last = [&](uint64_t device) { return std::to_string(pool.first + device * pool.step - 1); };
        const char* lease = "INSERT INTO identity_leases (pool, first_value, last_value, station, leased_at, closed_at)"
                            " VALUES ($1, $2, $3, 'B', '2026-01-01T08:00:00.000Z', $4)";
        add(lease, {pool.pool, value(0), last(10), std::nullopt});
        add(lease, {pool.pool, value(10), last(14), std::string("2026-01-01T09:00:00.000Z")});
        const char* bind = "INSERT INTO identity_values (pool, value, uid, station, taken_at)"
                           " VALUES ($1, $2, $3, 'B', '2026-01-01T08:30:00.000Z')";
        add(bind, {pool.pool, value(0), std::string("U5")});
        add(bind, {pool.pool, value(10), std::string("U6")});
        const char* voided = "INSERT INTO identity_void (pool, first_value, last_value, reason, station, voided_at)"
                             " VALUES ($1, $2, $3, $4, 'B', '2026-01-01T09:00:00.000Z')";
        add(voided, {pool.pool, value(1), last(2), std::string("conflict")});
        add(voided, {pool.pool, value(11), last(14), std::string("unused")});
        add("UPDATE identity_pools SET next_value = $2 WHERE name = $1", {pool.pool, value(14)});
    }
}

struct Expected {
    const char* name;
    long jobs, devices, passed, failed;
    double yield, perHour, median, p95;
};

inline void ExpectFigures(const Records::Figures& got, const Expected& want) {
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.jobs, want.jobs);
    EXPECT_EQ(got.devices, want.devices);
    EXPECT_EQ(got.passed, want.passed);
    EXPECT_EQ(got.failed, want.failed);
    EXPECT_NEAR(got.firstPassYield, want.yield, 1e-9);
    EXPECT_NEAR(got.unitsPerHour, want.perHour, 1e-6);
    EXPECT_NEAR(got.medianSeconds, want.median, 1e-9);
    EXPECT_NEAR(got.p95Seconds, want.p95, 1e-9);
}

// The figures of the whole fixture, of one station, and of a time window.
inline void ExpectFixtureReport(Records::RecordDb& db) {
    std::string error;
    Records::Report report;
    ASSERT_TRUE(Records::BuildReport(db, {}, report, error)) << error;
    // Three devices passed between 08:00 and 09:00; U2 and U3 failed their
    // first job; only the passed jobs count for cycle times.
    ExpectFigures(report.all, {"all", 7, 4, 3, 1, 0.5, 3.0, 12, 20});
    ASSERT_EQ(report.stations.size(), 2u);
    ExpectFigures(report.stations[0], {"A", 4, 3, 2, 1, 1.0 / 3, 2 / (1205.0 / 3600), 11, 12});
    ExpectFigures(report.stations[1], {"B", 3, 2, 1, 1, 1.0, 1 / (30.0 / 60), 20, 20});
    ASSERT_EQ(report.packages.size(), 2u);
    EXPECT_EQ(report.packages[0].name, "p1.pkg");
    EXPECT_EQ(report.packages[1].jobs, 3);
    ASSERT_EQ(report.causes.size(), 2u);  // two of each: the lower code first
    EXPECT_EQ(report.causes[0].code, 181u);
    EXPECT_EQ(report.causes[0].jobs, 2);
    EXPECT_EQ(report.causes[1].text, "USB REMOVED");
    // Passes read back against all passes.
    EXPECT_EQ(std::make_pair(report.all.verifiedPasses, report.all.passes), std::make_pair(1L, 3L));
    EXPECT_EQ(std::make_pair(report.stations[0].verifiedPasses, report.stations[0].passes), std::make_pair(1L, 2L));
    EXPECT_EQ(std::make_pair(report.packages[1].verifiedPasses, report.packages[1].passes), std::make_pair(0L, 1L));

    ASSERT_TRUE(Records::BuildReport(db, {"2026-01-01T08:30:00.000Z", "", ""}, report, error)) << error;
    ExpectFigures(report.all, {"all", 3, 2, 1, 1, 1.0, 2.0, 20, 20});
    ASSERT_TRUE(Records::BuildReport(db, {"", "2026-01-01T08:10:00.000Z", "A"}, report, error)) << error;
    EXPECT_EQ(report.all.jobs, 2);
    ASSERT_TRUE(Records::BuildReport(db, {"2027-01-01T00:00:00.000Z", "", ""}, report, error)) << error;
    ExpectFigures(report.all, {"all", 0, 0, 0, 0, 0, 0, 0, 0});

    std::vector<Records::JobRecord> jobs;
    ASSERT_TRUE(Records::DeviceJobs(db, Records::DeviceKey::kUid, "U3", jobs, error)) << error;
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].station, "A");
    EXPECT_EQ(jobs[1].attempt, 2);
    EXPECT_EQ(jobs[1].resultText, "PARTITION UNKNOWN");
    EXPECT_EQ(jobs[1].errorText, "job COM3: entry app: Send data: 181");
    EXPECT_EQ(jobs[1].signer, kLateSigner);
}

// The report grouped by signer, and the pools' use.
inline void ExpectSignersAndPools(Records::RecordDb& db) {
    std::string error;
    Records::Report report;
    ASSERT_TRUE(Records::BuildReport(db, {}, report, error)) << error;
    ASSERT_EQ(report.signers.size(), 3u);
    // p1.pkg's key signed what station A burned; U3's retry on B had a
    // second key (not its first attempt); U4 and the job without a UID
    // were unsigned, 08:30:00 to 08:40:01.
    ExpectFigures(report.signers[0], {kFixtureSigner, 4, 3, 2, 1, 1.0 / 3, 2 / (1205.0 / 3600), 11, 12});
    ExpectFigures(report.signers[1], {kLateSigner, 1, 1, 0, 1, 0, 0, 0, 0});
    ExpectFigures(report.signers[2], {"unsigned", 2, 1, 1, 0, 1.0, 1 / (601.0 / 3600), 20, 20});
    ASSERT_EQ(report.pools.size(), 2u);
    // 240 addresses are 120 blocks of two. Given: three direct takes, U5
    // and U6; leased: the open lease's ten less U5 and the conflict; void:
    // the conflict and the closed lease's unused three; left: the rest.
    const std::vector<std::tuple<std::string, std::string, uint64_t, uint64_t, uint64_t, uint64_t>> pools = {
        {"mac", "mac", 5, 8, 4, 103}, {"serial", "text", 5, 8, 4, 82}};
    for (size_t i = 0; i < pools.size(); ++i) {
        const Records::PoolUse& got = report.pools[i];
        EXPECT_EQ(std::make_tuple(got.name, got.kind, got.given, got.leased, got.voided, got.left), pools[i]);
    }
}

// Which UIDs' jobs a serial or a MAC finds: exactly what a record holds,
// a whole address of the list, never part of one; values are data, not SQL.
inline void ExpectDevicesFoundByIdentity(Records::RecordDb& db) {
    const struct {
        Records::DeviceKey key;
        const char* value;
        std::vector<std::string> uids;  // of the jobs found, in start order
    } cases[] = {
        {Records::DeviceKey::kSerial, "SN00000002", {"U2", "U2"}},
        {Records::DeviceKey::kSerial, "SN0000000", {}},
        {Records::DeviceKey::kSerial, "sn00000002", {}},
        {Records::DeviceKey::kSerial, "SN00000002 ", {}},
        {Records::DeviceKey::kSerial, "' OR '1'='1", {}},
        {Records::DeviceKey::kSerial, "", {}},
        {Records::DeviceKey::kMac, "02:00:00:00:00:10", {"U1"}},
        {Records::DeviceKey::kMac, "02:00:00:00:00:13", {"U2", "U2"}},
        {Records::DeviceKey::kMac, "02:00:00:00:00:1", {}},
        {Records::DeviceKey::kMac, "2:00:00:00:00:15", {}},
        {Records::DeviceKey::kMac, "", {}},
        {Records::DeviceKey::kUid, "U4", {"U4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string error;
        std::vector<Records::JobRecord> jobs;
        ASSERT_TRUE(Records::DeviceJobs(db, c.key, c.value, jobs, error)) << error;
        std::vector<std::string> uids;
        for (const Records::JobRecord& job : jobs) uids.push_back(job.uid);
        EXPECT_EQ(uids, c.uids);
    }
}

}  // namespace RecordsTest
