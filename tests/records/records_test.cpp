// SPDX-License-Identifier: Apache-2.0
// The records on their own: schema creation and upgrade, the row writer
// under concurrent processes and SIGKILL, the report's figures, and the
// helpers that feed a record (times, UID log fields, password masking).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <thread>

#include "common/file_contents.h"
#include "common/temp_dir.h"
#include "iso_time.h"
#include "report_fixture.h"
#include "schema.h"
#include "server_target.h"
#include "sqlite_sink.h"

namespace {

using RecordsTest::Job;

class RecordsFile : public testing::Test {
protected:
    std::unique_ptr<Records::RecordDb> Open() {
        std::string error;
        auto db = Records::OpenSqlite(Path(), error);
        EXPECT_TRUE(db) << error;
        return db;
    }
    std::string Path() const { return (_dir / "records.db").string(); }
    long Count(Records::RecordDb& db, const std::string& sql) {
        long value = -1;
        std::string error;
        EXPECT_TRUE(db.Run(sql, {}, [&](const Records::RowView& row) { value = static_cast<long>(row.Number(0)); },
                           error))
            << error;
        return value;
    }

    TestSupport::TempDir _dir;
};

TEST_F(RecordsFile, ReportFiguresOfAKnownFixture) {
    auto db = Open();
    std::string error;
    ASSERT_TRUE(Records::EnsureSchema(*db, error)) << error;
    ::RecordsTest::WriteReportFixture(*db);
    ::RecordsTest::ExpectFixtureReport(*db);
    ::RecordsTest::ExpectSignersAndPools(*db);
    ::RecordsTest::ExpectDevicesFoundByIdentity(*db);
}

TEST_F(RecordsFile, Version1IsUpgradedInPlaceWithAttemptsInStartOrder) {
    auto db = Open();
    std::string error;
    ASSERT_TRUE(Records::CreateVersion1(*db, error)) << error;
    // Written by a version-1 program: no attempt column; U1's second job
    // came first into the file.
    for (const auto& [id, uid, started] : {std::tuple{"j1", "U1", "09:00"}, {"j2", "U1", "08:00"}, {"j3", "U2", "08:30"},
                                           {"j4", "", "08:40"}}) {
        ASSERT_TRUE(db->Run("INSERT INTO jobs (job_id, station, port, uid, package, project, package_sha256,"
                            " result_code, result_text, started_at, ended_at, seconds)"
                            " VALUES ($1, 'A', 1, $2, 'p.pkg', 'p', '', 0, '', $3, $3, 1)",
                            {id, uid, std::string("2026-01-01T") + started + ":00.000Z"}, error))
            << error;
    }
    ASSERT_TRUE(Records::EnsureSchema(*db, error)) << error;
    std::map<std::string, std::string> attempts;
    ASSERT_TRUE(db->Run("SELECT job_id, attempt FROM jobs", {},
                        [&](const Records::RowView& row) { attempts[row.String(0)] = row.String(1); }, error));
    EXPECT_EQ(attempts, (std::map<std::string, std::string>{{"j1", "2"}, {"j2", "1"}, {"j3", "1"}, {"j4", ""}}));
    EXPECT_EQ(Count(*db, "SELECT value FROM records_meta WHERE name = 'schema_version'"), Records::kSchemaVersion);
    // The next job of U1 counts on from the upgraded rows.
    ASSERT_TRUE(Records::WriteJob(*db, Job("A", "p.pkg", "U1", 0, "10:00:00", "10:00:01", 1), error)) << error;
    EXPECT_EQ(Count(*db, "SELECT MAX(attempt) FROM jobs WHERE uid = 'U1'"), 3);
    // The jobs from before the library's account, the signer and the
    // identity were kept have none (NULL).
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM jobs WHERE error_text IS NULL"), 4);
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM jobs WHERE signer IS NULL AND serial IS NULL AND macs IS NULL"), 4);
    // ... and the report names their signer as unknown, not as unsigned.
    Records::Report report;
    ASSERT_TRUE(Records::BuildReport(*db, {}, report, error)) << error;
    ASSERT_EQ(report.signers.size(), 2u);
    EXPECT_EQ(report.signers[0].name, "unknown");
    EXPECT_EQ(report.signers[0].jobs, 4);
    EXPECT_EQ(report.signers[1].name, "unsigned");
}

TEST_F(RecordsFile, AJobKeepsItsSignerAndIdentity) {
    auto db = Open();
    std::string error;
    ASSERT_TRUE(Records::EnsureSchema(*db, error)) << error;
    Records::JobRecord job = Job("A", "p.pkg", "U1", 0, "10:00:00", "10:00:01", 1);
    job.signer = "0123456789abcdef";
    job.serial = "SN00000001";
    job.macs = "02:00:00:00:00:00 02:00:00:00:00:01";
    ASSERT_TRUE(Records::WriteJob(*db, job, error)) << error;
    ASSERT_TRUE(Records::WriteJob(*db, Job("A", "p.pkg", "U2", 0, "10:01:00", "10:01:01", 1), error)) << error;
    std::vector<Records::JobRecord> jobs;
    ASSERT_TRUE(Records::DeviceJobs(*db, Records::DeviceKey::kUid, "U1", jobs, error)) << error;
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].signer, job.signer);
    EXPECT_EQ(jobs[0].serial, job.serial);
    EXPECT_EQ(jobs[0].macs, job.macs);
    // Unsigned and without an identity: empty, not unknown.
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM jobs WHERE uid = 'U2' AND signer = '' AND serial = '' AND macs = ''"), 1);
}

TEST_F(RecordsFile, ANewerSchemaIsRefusedAndLeftAlone) {
    auto db = Open();
    std::string error;
    ASSERT_TRUE(Records::EnsureSchema(*db, error)) << error;
    ASSERT_TRUE(db->Run("UPDATE records_meta SET value = '9' WHERE name = 'schema_version'", {}, error));
    EXPECT_FALSE(Records::EnsureSchema(*db, error));
    EXPECT_NE(error.find("schema version 9"), std::string::npos) << error;
    Records::SqliteSink sink(Path());
    EXPECT_FALSE(sink.Ready(error));
    EXPECT_EQ(Count(*db, "SELECT value FROM records_meta WHERE name = 'schema_version'"), 9);
}

TEST_F(RecordsFile, AResentJobIsKeptOnce) {
    Records::SqliteSink sink(Path());
    std::string error;
    const Records::JobRecord job = Job("A", "p.pkg", "U1", 0, "08:00:00", "08:00:01", 1);
    ASSERT_TRUE(sink.Write(job, error)) << error;
    ASSERT_TRUE(sink.Write(job, error)) << error;
    auto db = Open();
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM jobs"), 1);
}

// Processes writing one file at once: every row lands, and each UID's
// attempts are numbered 1..n without a gap or a twin.
TEST_F(RecordsFile, ConcurrentProcessesShareOneFile) {
    constexpr int kWriters = 4;
    constexpr int kJobs = 60;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t pid = fork();
        if (pid == 0) {
            Records::SqliteSink sink(Path());
            std::string error;
            for (int i = 0; i < kJobs; ++i) {
                if (!sink.Write(Job("W" + std::to_string(writer), "p.pkg", "U" + std::to_string(i % 5), 0, "08:00:00",
                                    "08:00:01", 1),
                                error)) {
                    std::fprintf(stderr, "writer %d: %s\n", writer, error.c_str());
                    _exit(1);
                }
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto db = Open();
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM jobs"), kWriters * kJobs);
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM (SELECT uid, attempt FROM jobs GROUP BY uid, attempt HAVING COUNT(*) > 1)"),
              0);
    EXPECT_EQ(Count(*db, "SELECT MAX(attempt) FROM jobs WHERE uid = 'U0'"), kWriters * kJobs / 5);
}

// A writer killed at any moment: every job it had reported as written is
// there, complete, and the file is sound.
TEST_F(RecordsFile, SigkillDuringWritesLosesNothingReported) {
    std::string schema_error;
    ASSERT_TRUE(Records::EnsureSchema(*Open(), schema_error)) << schema_error;
    for (int round = 0; round < 6; ++round) {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipe_ends[0]);
            Records::SqliteSink sink(Path());
            std::string error;
            for (int i = 0;; ++i) {
                Records::JobRecord job = Job("K", "p.pkg", "U" + std::to_string(i), 0, "08:00:00", "08:00:01", 1);
                job.jobId = std::to_string(round) + "-" + std::to_string(i);
                if (!sink.Write(job, error)) _exit(1);
                const std::string line = job.jobId + "\n";
                if (write(pipe_ends[1], line.data(), line.size()) < 0) _exit(1);
            }
        }
        close(pipe_ends[1]);
        // Killed once it is writing, at a different point of a write each round.
        std::string reported;
        char buffer[4096];
        const ssize_t first = read(pipe_ends[0], buffer, sizeof buffer);
        if (first > 0) reported.append(buffer, first);
        std::this_thread::sleep_for(std::chrono::microseconds(1500 + 3700 * round));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) reported.append(buffer, n);
        close(pipe_ends[0]);

        auto db = Open();
        std::string error, check;
        ASSERT_TRUE(db->Run("PRAGMA integrity_check", {}, [&](const Records::RowView& row) { check = row.String(0); },
                            error));
        EXPECT_EQ(check, "ok");
        std::set<std::string> stored;
        ASSERT_TRUE(db->Run("SELECT job_id, package_sha256 FROM jobs", {},
                            [&](const Records::RowView& row) {
                                stored.insert(row.String(0));
                                EXPECT_EQ(row.String(1).size(), 64u);
                            },
                            error))
            << error;
        size_t lines = 0;
        for (size_t start = 0, end; (end = reported.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
            EXPECT_EQ(stored.count(reported.substr(start, end - start)), 1u) << reported.substr(start, end - start);
        }
        EXPECT_GT(lines, 0u) << "round " << round;
        EXPECT_GE(stored.size(), lines) << "round " << round;
    }
}

TEST(RecordHelpers, OperatorTimesBecomeStoredTimes) {
    const std::pair<const char*, const char*> cases[] = {
        {"2024-05-31", "2024-05-31T00:00:00.000Z"},
        {"2024-05-31T09:15", "2024-05-31T09:15:00.000Z"},
        {"2024-05-31 09:15:02", "2024-05-31T09:15:02.000Z"},
        {"2024-05-31T09:15:02.137Z", "2024-05-31T09:15:02.137Z"},
        {"2024-02-30", nullptr},
        {"2024-5-31", nullptr},
        {"yesterday", nullptr},
        {"2024-05-31T25:00", nullptr},
        {"2024-05-31T09:15x", nullptr},
        // Signs and blanks inside a field, which the C library's number
        // reading takes: +026 would be a year 26.
        {"+026-01-01", nullptr},
        {" 2024-05-31", nullptr},
        {"2024-05-31T 9:15", nullptr},
        {"2024-05-31T09:-5", nullptr},
        {"2024-05-31T09", nullptr},
        {"2024-05-31T09:15:02.13Z", nullptr},
    };
    for (const auto& [text, want] : cases) {
        const std::optional<std::string> got = Records::NormalIsoTime(text);
        if (want) {
            EXPECT_EQ(got.value_or("none"), want) << text;
        } else {
            EXPECT_FALSE(got) << text << " -> " << *got;
        }
    }
    EXPECT_DOUBLE_EQ(Records::SecondsBetween("2024-05-31T23:59:59.500Z", "2024-06-01T00:00:01.000Z"), 1.5);
}

TEST(RecordHelpers, PasswordsNeverShow) {
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://tarn:s3cret@db.line:5432/records", "postgresql://tarn:***@db.line:5432/records"},
        {"postgres://tarn@db/records?password=s3cret&sslmode=disable",
         "postgres://tarn@db/records?password=***&sslmode=disable"},
        {"host=db user=tarn password='se cr\\'et' dbname=records", "host=db user=tarn password=*** dbname=records"},
        {"postgresql://db.line/records", "postgresql://db.line/records"},
    };
    for (const auto& [target, masked] : cases) EXPECT_EQ(Records::MaskedTarget(target), masked);
    EXPECT_EQ(Records::WithoutPassword("FATAL: bad s3cret for tarn", "postgresql://tarn:s3cret@db/records"),
              "FATAL: bad *** for tarn");
}

TEST_F(RecordsFile, CalibrationFieldsComeFromTheDevicesOwnUidLogRow) {
    const std::string log = (_dir / "COM3_UID.csv").string();
    TestSupport::WriteFile(log,
                           "UID,DATETIME,PARTCHANGE,BACKUPFILE,WRITEBACKCALI,RESULT\r\n"
                           "OTHER,2026-01-01 08:00:00,ng,ng,NA,ok\r\n"
                           "DEV-7,2026-01-01 09:00:00,ok,ok,ok,ok\r\n");
    Records::JobRecord job = Job("A", "p.pkg", "DEV-7", 0, "09:00:00", "09:00:01", 1);
    Records::TakeCalibrationFields(log, job);
    EXPECT_EQ(job.partChange.value_or("-") + job.backupFile.value_or("-") + job.writeBackCali.value_or("-"), "okokok");
    // The last row is another device's (this job ended before its UID came).
    Records::JobRecord other = Job("A", "p.pkg", "OTHER", 0, "09:00:00", "09:00:01", 1);
    Records::TakeCalibrationFields(log, other);
    EXPECT_FALSE(other.partChange);
}

}  // namespace
