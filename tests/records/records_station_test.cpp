// SPDX-License-Identifier: Apache-2.0
// tarn_station and tarn_cmd keeping records while they burn tarn_sim
// devices: a row for every way a job ends, nothing lost to SIGKILL, no
// further device burned while a record cannot be written, and consoles and
// a station sharing one file.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <map>
#include <thread>

#include "common/burn_fixture.h"
#include "common/file_contents.h"
#include "common/signing_keys.h"
#include "common/station_process.h"
#include "job_facts.h"
#include "job_rows.h"
#include "record_db.h"
#include "support/digest.h"

namespace {

namespace fs = std::filesystem;
using StationHarness::JsonPtr;
using StationHarness::Member;
using StationHarness::StationProcess;

// The package's digest as 64 hex digits, computed here, apart from the burn.
std::string Sha256Of(const fs::path& file) {
    const std::string bytes = TestSupport::ReadFile(file);
    Support::Digest digest(Support::Digest::kSha256);
    digest.Update(bytes.data(), bytes.size());
    return digest.HexDigest();
}

// Root passes every file permission check; a child that is to meet a
// read-only directory gives that power up before it starts.
void WithoutFilePermissionOverride() {
    if (geteuid() != 0) return;
    prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

class RecordsOnStation : public BurnTest::BurnFixture {
protected:
    std::unique_ptr<SimHarness::SimProcess> Plug(int port, std::vector<std::string> extra = {}) {
        extra.push_back("--uid=DEVICE-" + std::to_string(port));
        return BurnFixture::Plug("COM" + std::to_string(port), extra);
    }

    // port -> the rows of its jobs, from the records file.
    std::multimap<unsigned, Records::JobRecord> Rows(const fs::path& file) {
        std::multimap<unsigned, Records::JobRecord> rows;
        if (!fs::exists(file)) return rows;
        std::string error;
        auto db = Records::OpenSqlite(file.string(), error);
        EXPECT_TRUE(db) << error;
        const bool read = db && db->Run(std::string("SELECT ") + Records::kJobColumns + " FROM jobs", {},
                                        [&](const Records::RowView& row) {
                                            const Records::JobRecord job = Records::RecordFromRow(row);
                                            rows.emplace(job.port, job);
                                        },
                                        error);
        EXPECT_TRUE(read || error.find("no such table") != std::string::npos) << error;
        return rows;
    }
    std::multimap<unsigned, Records::JobRecord> Rows() { return Rows(Dir() / "records.db"); }

    // The station's job_end events per port: each has its row.
    static void ExpectARowPerJobEnd(const StationProcess& station, const std::multimap<unsigned, Records::JobRecord>& rows) {
        std::map<unsigned, size_t> ends;
        for (const std::string& line : station.Lines()) {
            const JsonPtr event(cJSON_Parse(line.c_str()), cJSON_Delete);
            if (Member(event.get(), "event") == "job_end") ++ends[std::stoul(Member(event.get(), "port").substr(3))];
        }
        for (const auto& [port, count] : ends) EXPECT_EQ(rows.count(port), count) << "COM" << port;
        EXPECT_EQ(rows.size(), [&] {
            size_t all = 0;
            for (const auto& end : ends) all += end.second;
            return all;
        }());
    }

    static long BytesReceived(const SimHarness::SimProcess& sim) {
        JsonPtr summary(cJSON_Parse(sim.SummaryText().c_str()), cJSON_Delete);
        const cJSON* bytes = cJSON_GetObjectItem(summary.get(), "bytesReceived");
        return cJSON_IsNumber(bytes) ? static_cast<long>(bytes->valuedouble) : -1;
    }
};

TEST_F(RecordsOnStation, ARowForEveryWayAJobEnds) {
    StationProcess station(Dir(), {"--pkg=burn.pkg", "--json", "--station=line-1"});
    auto ok = Plug(1);
    ASSERT_TRUE(station.WaitEvent("job_end", "COM1"));
    // Shown as ended means written.
    ASSERT_EQ(Rows().count(1), 1u);
    auto refused = Plug(2, {"--error=0x02:8:0x89"});
    const auto refused_end = station.WaitEvent("job_end", "COM2");
    ASSERT_TRUE(refused_end);
    auto pulled = Plug(3, {"--unplug-after=60000"});
    ASSERT_TRUE(station.WaitEvent("job_end", "COM3"));
    auto stopped = Plug(4, {"--delay=0x02:8:4000"});
    ASSERT_TRUE(station.WaitEvent("progress", "COM4"));
    station.Signal(SIGINT);
    EXPECT_EQ(station.WaitExit(), 1) << station.Err();

    const std::string sha = Sha256Of(Dir() / "burn.pkg");
    const auto all_rows = Rows();
    ExpectARowPerJobEnd(station, all_rows);
    std::map<unsigned, Records::JobRecord> rows(all_rows.begin(), all_rows.end());
    ASSERT_EQ(rows.size(), 4u);
    // The stopped job's code is the library's (a stop, or the port it closed).
    const std::map<unsigned, std::pair<uint32_t, const char*>> results = {
        {1, {0, ""}}, {2, {137, ""}}, {3, {268, "USB REMOVED"}}, {4, {rows[4].resultCode, ""}}};
    EXPECT_NE(rows[4].resultCode, 0u);
    for (const auto& [port, result] : results) {
        const Records::JobRecord& row = rows[port];
        SCOPED_TRACE("COM" + std::to_string(port));
        EXPECT_EQ(row.resultCode, result.first);
        EXPECT_EQ(row.resultText.empty(), result.first == 0);
        if (*result.second) {
            EXPECT_EQ(row.resultText, result.second);
        }
        EXPECT_EQ(row.station, "line-1");
        EXPECT_EQ(row.package, "burn.pkg");
        EXPECT_EQ(row.project, "flow");
        EXPECT_EQ(row.packageSha256, sha);
        EXPECT_EQ(row.signer, "");
        EXPECT_EQ(row.jobId.size(), 32u);
        EXPECT_LT(row.startedAt, row.endedAt);
        EXPECT_GT(row.seconds, 0);
    }
    // Each device told its UID before its end; the UID log gave its fields.
    EXPECT_EQ(rows[1].uid, "DEVICE-1");
    EXPECT_EQ(rows[1].attempt, 1);
    EXPECT_EQ(rows[1].partChange.value_or("none"), "NA");
    EXPECT_EQ(rows[2].uid, "DEVICE-2");
    // The library's account of a failure: in the row as in the event.
    EXPECT_EQ(rows[1].errorText, "");
    const std::string& why = rows[2].errorText;
    EXPECT_EQ(why.rfind("job COM2: entry ", 0), 0u) << why;
    EXPECT_EQ(why.substr(why.size() - std::min<size_t>(why.size(), 16)), ": 137 ERROR PART") << why;
    EXPECT_EQ(Member(refused_end.get(), "error_text"), why);
}

TEST_F(RecordsOnStation, SigkillDuringABurnKeepsEveryEndedJob) {
    StationProcess station(Dir(), {"--pkg=burn.pkg", "--json"});
    auto first = Plug(1);
    ASSERT_TRUE(station.WaitEvent("job_end", "COM1"));
    auto second = Plug(2, {"--delay=0x02:8:4000"});
    ASSERT_TRUE(station.WaitEvent("progress", "COM2"));
    station.Signal(SIGKILL);
    EXPECT_EQ(station.WaitExit(), 128 + SIGKILL);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.begin()->second.uid, "DEVICE-1");
}

// Ways a records file stops taking rows while the station runs, and how
// the fault is mended.
struct RecordFault {
    const char* name;
    std::function<void(pid_t station, const fs::path& dir)> make;
    std::function<void(pid_t station, const fs::path& dir)> mend;
};

void LimitFileSize(pid_t pid, rlim_t bytes) {
    rlimit limit{};
    ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, nullptr, &limit), 0);
    limit.rlim_cur = bytes;
    ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0);
}

// The records file moved away into a sibling directory, and its own
// directory made read-only (a new file cannot be made there), or the reverse.
void MoveAwayReadOnly(const fs::path& dir, bool away) {
    const fs::path aside = dir.parent_path() / "aside";
    fs::create_directories(aside);
    if (!away) fs::permissions(dir, fs::perms(0755));
    for (const auto& entry : fs::directory_iterator(away ? dir : aside)) {
        fs::rename(entry.path(), (away ? aside : dir) / entry.path().filename());
    }
    if (away) fs::permissions(dir, fs::perms(0555));
}

class RecordFaults : public RecordsOnStation, public testing::WithParamInterface<RecordFault> {};

TEST_P(RecordFaults, StopTheNextDeviceUntilMended) {
    const fs::path records = Dir() / "records";
    fs::create_directory(records);
    StationProcess station(Dir(), {"--pkg=burn.pkg", "--json", "--records=records/line.db"}, false,
                           WithoutFilePermissionOverride);
    auto first = Plug(1);
    ASSERT_TRUE(station.WaitEvent("job_end", "COM1"));
    GetParam().make(station.Pid(), records);

    auto second = Plug(2);
    const JsonPtr held = station.WaitEvent("records");
    ASSERT_TRUE(held);
    EXPECT_EQ(Member(held.get(), "ok"), "false");
    EXPECT_NE(Member(held.get(), "text").find("RECORDS CANNOT BE WRITTEN"), std::string::npos);
    EXPECT_NE(station.Err().find("RECORDS CANNOT BE WRITTEN"), std::string::npos) << station.Err();
    // A device plugged now is left alone.
    auto third = Plug(3);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(BytesReceived(*third), 0);

    GetParam().mend(station.Pid(), records);
    const JsonPtr resumed = station.WaitEvent("records");
    ASSERT_TRUE(resumed);
    EXPECT_EQ(Member(resumed.get(), "ok"), "true") << Member(resumed.get(), "text");
    ASSERT_TRUE(station.WaitEvent("job_end", "COM3"));
    station.Signal(SIGINT);
    station.WaitExit();
    // The held record was written once it could be; the burn that started
    // again also took the devices that had stayed plugged in.
    const auto rows = Rows(records / "line.db");
    ExpectARowPerJobEnd(station, rows);
    EXPECT_GE(rows.count(2), 1u);
    ASSERT_EQ(rows.count(3), 1u);
    EXPECT_EQ(rows.find(3)->second.resultCode, 0u);
    ExpectBurned(*third);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordFaults,
    testing::Values(RecordFault{"MovedAwayFromAReadOnlyDirectory",
                                [](pid_t, const fs::path& dir) { MoveAwayReadOnly(dir, true); },
                                [](pid_t, const fs::path& dir) { MoveAwayReadOnly(dir, false); }},
                    RecordFault{"FileSizeLimit", [](pid_t pid, const fs::path&) { LimitFileSize(pid, 8192); },
                                [](pid_t pid, const fs::path&) { LimitFileSize(pid, RLIM_INFINITY); }}),
    [](const testing::TestParamInfo<RecordFault>& info) { return std::string(info.param.name); });

// Two consoles (each in a directory of its own, with its own ports) and a
// station write one file at once.
// The package is signed and both trust it: every row names its signer and
// the digest of the very file burned.
TEST_F(RecordsOnStation, TwoConsolesAndAStationShareOneFile) {
    const fs::path shared = Dir() / "shared.db";
    const fs::path cmd_dir = Dir() / "cmd";
    fs::create_directory(cmd_dir);
    TestSupport::SigningKeys keys(Dir());
    keys.Make("line");
    keys.Sign("line", Dir() / "burn.pkg");
    for (const fs::path& dir : {Dir(), cmd_dir}) {
        fs::create_directory(dir / "trusted_keys");
        fs::copy_file(keys.Public("line"), dir / "trusted_keys" / "line.pem");
    }
    for (const char* file : {"Setting.json", "burn.pkg", "burn.pkg.sig"}) fs::copy_file(Dir() / file, cmd_dir / file);
    fs::create_symlink(TARN_BIN_DIR "/tarn_cmd", cmd_dir / "tarn_cmd");
    std::vector<std::unique_ptr<SimHarness::SimProcess>> sims;
    for (int port : {3, 4}) {
        sims.push_back(std::make_unique<SimHarness::SimProcess>(
            cmd_dir, "COM" + std::to_string(port),
            std::vector<std::string>{"--uid=DEVICE-" + std::to_string(port), "--flash=" + (Dir() / "flash.json").string()}));
        ASSERT_TRUE(sims.back()->WaitReady());
    }
    StationProcess station(Dir(), {"--pkg=burn.pkg", "--json", "--count=2", "--records=" + shared.string()});
    std::vector<std::unique_ptr<TestSupport::Child>> consoles;
    for (int port : {3, 4}) {
        consoles.push_back(std::make_unique<TestSupport::Child>(
            TARN_BIN_DIR "/tarn_cmd",
            std::vector<std::string>{(cmd_dir / "tarn_cmd").string(), "--pkg=burn.pkg", "--port=" + std::to_string(port),
                                     "--records=" + shared.string(), "--station=console"},
            cmd_dir.string()));
    }
    auto one = Plug(1);
    ASSERT_TRUE(station.WaitEvent("uid", "COM1"));
    auto two = Plug(2);
    EXPECT_EQ(station.WaitExit(), 0) << station.Err();
    for (auto& console : consoles) {
        const TestSupport::ProcessResult result = console->Finish();
        EXPECT_EQ(result.ExitCode(), 0) << result.out;
        EXPECT_NE(result.out.find("[RECORDS] job "), std::string::npos) << result.out;
    }
    const auto all_rows = Rows(shared);
    const std::map<unsigned, Records::JobRecord> rows(all_rows.begin(), all_rows.end());
    ASSERT_EQ(all_rows.size(), 4u);
    const std::string sha = Sha256Of(Dir() / "burn.pkg");
    for (unsigned port : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(rows.at(port).resultCode, 0u);
        EXPECT_EQ(rows.at(port).uid, "DEVICE-" + std::to_string(port));
        EXPECT_EQ(rows.at(port).signer, keys.Id("line"));
        EXPECT_EQ(rows.at(port).packageSha256, sha);
        EXPECT_EQ(rows.at(port).serial, "");
    }
    EXPECT_EQ(rows.at(3).station, "console");
    EXPECT_EQ(rows.at(1).station, Records::HostName());
}

TEST_F(RecordsOnStation, AConsoleBurnsNothingWhenItsRecordCannotBeWritten) {
    auto sim = Plug(5);
    // Not even root can make a file there.
    const TestSupport::ProcessResult result = Burn(5, {"--records=/proc/tarn/line.db"});
    EXPECT_EQ(result.ExitCode(), 3) << result.out;
    EXPECT_NE(result.out.find("[RECORDS] cannot be written, no device is burned"), std::string::npos) << result.out;
    EXPECT_EQ(BytesReceived(*sim), 0);
}

}  // namespace
