// SPDX-License-Identifier: Apache-2.0
// Line mode against a real PostgreSQL 15 of the test's own: the report's
// figures there, two stations into one database, the server stopped in the
// middle of a run, and a wrong password.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "common/burn_fixture.h"
#include "common/postgres_server.h"
#include "common/station_process.h"
#include "job_rows.h"
#include "record_db.h"
#include "report_fixture.h"
#include "schema.h"

namespace {

namespace fs = std::filesystem;
using StationHarness::JsonPtr;
using StationHarness::Member;
using StationHarness::StationProcess;

class LineMode : public BurnTest::BurnFixture {
protected:
    void SetUp() override {
        BurnFixture::SetUp();
        // Every test starts from a running server and an empty line database.
        Postgres().Start();
        Postgres().DropRecords();
    }

    std::unique_ptr<Records::RecordDb> Server() {
        std::string error;
        auto db = Records::OpenPostgres(Postgres().Url(), error);
        EXPECT_TRUE(db) << error;
        if (db) {
            EXPECT_TRUE(Records::EnsureSchema(*db, error)) << error;
        }
        return db;
    }

    // The records a station's outbox still holds; -1 when it cannot be read.
    static long OutboxRows(const fs::path& dir) {
        std::string error;
        auto outbox = Records::OpenSqlite((dir / "records_outbox.db").string(), error);
        EXPECT_TRUE(outbox) << error;
        long waiting = -1;
        if (outbox) {
            EXPECT_TRUE(outbox->Run("SELECT COUNT(*) FROM jobs", {},
                                    [&](const Records::RowView& row) { waiting = row.Number(0); }, error))
                << error;
        }
        return waiting;
    }

    // The server's rows in the order they arrived.
    std::vector<Records::JobRecord> ServerRows() {
        std::vector<Records::JobRecord> rows;
        std::string error;
        auto db = Server();
        EXPECT_TRUE(db && db->Run(std::string("SELECT ") + Records::kJobColumns + " FROM jobs ORDER BY id", {},
                                  [&](const Records::RowView& row) { rows.push_back(Records::RecordFromRow(row)); },
                                  error))
            << error;
        return rows;
    }

    // A station's configuration directory with its own ports and package.
    fs::path StationDir(const std::string& name) {
        const fs::path dir = Dir() / name;
        fs::create_directory(dir);
        for (const char* file : {"Setting.json", "burn.pkg"}) fs::copy_file(Dir() / file, dir / file);
        return dir;
    }

    std::unique_ptr<SimHarness::SimProcess> PlugInto(const fs::path& dir, int port) {
        auto sim = std::make_unique<SimHarness::SimProcess>(
            dir, "COM" + std::to_string(port),
            std::vector<std::string>{"--uid=DEVICE-" + std::to_string(port), "--flash=" + (Dir() / "flash.json").string()});
        EXPECT_TRUE(sim->WaitReady());
        return sim;
    }

    // The text of the first "records" event that holds part, read so far or next.
    static std::string RecordsNotice(StationProcess& station, const std::string& part) {
        for (size_t seen = 0;; ++seen) {
            while (seen >= station.Lines().size()) {
                if (station.NextLine().empty()) return "";
            }
            const JsonPtr event(cJSON_Parse(station.Lines()[seen].c_str()), cJSON_Delete);
            const std::string text = Member(event.get(), "text");
            if (Member(event.get(), "event") == "records" && text.find(part) != std::string::npos) return text;
        }
    }

    static TestSupport::PostgresServer& Postgres() { return TestSupport::SharedServer(); }
};

TEST_F(LineMode, ReportFiguresAreTheSameOnTheServer) {
    auto db = Server();
    ASSERT_TRUE(db);
    RecordsTest::WriteReportFixture(*db);
    RecordsTest::ExpectFixtureReport(*db);
    RecordsTest::ExpectSignersAndPools(*db);
    RecordsTest::ExpectDevicesFoundByIdentity(*db);
    // The report's read-only snapshot has ended: the connection writes again.
    std::string error;
    EXPECT_TRUE(Records::WriteJob(*db, RecordsTest::Job("A", "p1.pkg", "U5", 0, "10:00:00", "10:00:10", 10), error))
        << error;
}

TEST_F(LineMode, Version1IsUpgradedOnTheServer) {
    std::string error;
    auto db = Records::OpenPostgres(Postgres().Url(), error);
    ASSERT_TRUE(db) << error;
    ASSERT_TRUE(Records::CreateVersion1(*db, error)) << error;
    ASSERT_TRUE(db->Run("INSERT INTO jobs (job_id, station, port, uid, package, project, package_sha256, result_code,"
                        " result_text, started_at, ended_at, seconds) VALUES ('j1', 'A', 1, 'U1', 'p', 'p', '', 0, '',"
                        " '2026-01-01T08:00:00.000Z', '2026-01-01T08:00:01.000Z', 1)",
                        {}, error))
        << error;
    ASSERT_TRUE(Records::EnsureSchema(*db, error)) << error;
    ASSERT_EQ(ServerRows().size(), 1u);
    EXPECT_EQ(ServerRows()[0].attempt, 1);
}

TEST_F(LineMode, TwoStationsWriteIntoOneDatabase) {
    std::vector<std::unique_ptr<StationProcess>> stations;
    std::vector<std::unique_ptr<SimHarness::SimProcess>> sims;
    for (const char* name : {"A", "B"}) {
        const fs::path dir = StationDir(name);
        stations.push_back(std::make_unique<StationProcess>(
            dir, std::vector<std::string>{"--pkg=burn.pkg", "--json", "--count=2", "--records=" + Postgres().Url(),
                                          std::string("--station=") + name}));
        // The same two devices on both stations: the second job of each is its attempt 2.
        for (int port : {1, 2}) {
            sims.push_back(PlugInto(dir, port));
            ASSERT_TRUE(stations.back()->WaitEvent("uid", "COM" + std::to_string(port)));
        }
    }
    for (auto& station : stations) EXPECT_EQ(station->WaitExit(), 0) << station->Err();
    const auto rows = ServerRows();
    ASSERT_EQ(rows.size(), 4u);
    std::map<std::string, std::vector<long>> attempts;
    std::map<std::string, int> per_station;
    for (const auto& row : rows) {
        attempts[row.uid].push_back(row.attempt.value_or(0));
        ++per_station[row.station];
    }
    EXPECT_EQ(per_station, (std::map<std::string, int>{{"A", 2}, {"B", 2}}));
    EXPECT_EQ(attempts["DEVICE-1"], (std::vector<long>{1, 2}));
    EXPECT_EQ(attempts["DEVICE-2"], (std::vector<long>{1, 2}));
}

TEST_F(LineMode, ServerAwayMidRunEveryRowArrivesOnceInOrder) {
    const fs::path dir = StationDir("line");
    StationProcess station(dir, {"--pkg=burn.pkg", "--json", "--records=" + Postgres().Url(), "--station=S"});
    std::vector<std::unique_ptr<SimHarness::SimProcess>> sims;
    sims.push_back(PlugInto(dir, 1));
    ASSERT_TRUE(station.WaitEvent("job_end", "COM1"));
    // The first row is on the server before it goes away.
    for (int tries = 0; tries < 200 && ServerRows().empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(ServerRows().size(), 1u);
    Postgres().Stop();
    // Burning goes on while the server is away; the rows wait in the outbox.
    for (int port : {2, 3}) {
        sims.push_back(PlugInto(dir, port));
        ASSERT_TRUE(station.WaitEvent("job_end", "COM" + std::to_string(port)));
    }
    EXPECT_NE(RecordsNotice(station, "cannot be reached"), "") << station.Output();
    Postgres().Start();
    EXPECT_NE(RecordsNotice(station, "is back: 2 waiting record(s) sent"), "") << station.Output();
    station.Signal(SIGINT);
    station.WaitExit();

    const auto rows = ServerRows();
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].port, i + 1) << "in the order the jobs ended";
    EXPECT_EQ(OutboxRows(dir), 0);
    const std::string all = station.Output() + station.Err();
    EXPECT_EQ(all.find(TestSupport::PostgresServer::kPassword), std::string::npos) << all;
    EXPECT_NE(all.find("postgresql://tarn:***@127.0.0.1"), std::string::npos) << all;
}

// A server that takes the connection and never answers, given an hour to
// answer, holds up no stop: the station ends at --count at once (a hang
// would outlast the test's time limit), and the record stays in the outbox.
TEST_F(LineMode, ASilentServerHoldsUpNoStop) {
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);  // the kernel accepts; nobody answers
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url =
        "postgresql://tarn@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/records?connect_timeout=3600";

    const fs::path dir = StationDir("line");
    StationProcess station(dir, {"--pkg=burn.pkg", "--json", "--count=1", "--records=" + url});
    auto sim = PlugInto(dir, 1);
    EXPECT_EQ(station.WaitExit(), 0) << station.Err();
    ::close(silent);
    EXPECT_EQ(OutboxRows(dir), 1);
}

TEST_F(LineMode, AWrongPasswordFailsClearlyAndNeverShowsIt) {
    const std::string wrong = "not-the-pw-9731";
    const TestSupport::ProcessResult report =
        TestSupport::Spawn(TARN_BIN_DIR "/tarn_station",
                           {"tarn_station", "--report", "--records=" + Postgres().Url(wrong)}, Dir().string());
    EXPECT_EQ(report.ExitCode(), 2);
    EXPECT_NE(report.err.find("password authentication failed"), std::string::npos) << report.err;
    EXPECT_NE(report.err.find("tarn:***@"), std::string::npos) << report.err;

    // A console burns on; its record waits in the outbox and the reason is named.
    auto sim = Plug("COM4", {"--uid=DEVICE-4"});
    const TestSupport::ProcessResult burn = Burn(4, {"--records=" + Postgres().Url(wrong)});
    EXPECT_EQ(burn.ExitCode(), 0) << burn.out;
    EXPECT_NE(burn.out.find("password authentication failed"), std::string::npos) << burn.out;
    EXPECT_NE(burn.out.find("wait in"), std::string::npos) << burn.out;
    for (const std::string& output : {report.out, report.err, burn.out, burn.err}) {
        EXPECT_EQ(output.find(wrong), std::string::npos) << output;
    }
    EXPECT_TRUE(ServerRows().empty());
    // The next console with the right password sends what waited, and its own row.
    auto again = Plug("COM5", {"--uid=DEVICE-5"});
    const TestSupport::ProcessResult right = Burn(5, {"--records=" + Postgres().Url()});
    EXPECT_EQ(right.ExitCode(), 0) << right.out;
    const auto rows = ServerRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].uid, "DEVICE-4");
    EXPECT_EQ(rows[1].uid, "DEVICE-5");
}

}  // namespace
