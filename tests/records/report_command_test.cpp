// SPDX-License-Identifier: Apache-2.0
// tarn_station --report over a small records file made here: a device found
// by its serial or MAC in every form, refused command lines, and JSON that
// stays JSON whatever bytes a device's UID holds.
#include <gtest/gtest.h>

#include "common/spawn.h"
#include "common/station_process.h"
#include "common/temp_dir.h"
#include "report_fixture.h"
#include "schema.h"

namespace {

using StationHarness::JsonPtr;
using StationHarness::Member;

// A UID with a quote, a control byte and a byte that is not UTF-8.
const std::string kOddUid = "DEV\"\x01\xff";

class ReportCommand : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto db = Records::OpenSqlite(File(), error);
        ASSERT_TRUE(db && Records::EnsureSchema(*db, error)) << error;
        RecordsTest::WriteReportFixture(*db);
        ASSERT_FALSE(HasFatalFailure());
        Records::JobRecord odd = RecordsTest::Job("B", "p2.pkg", kOddUid, 0, "09:10:00", "09:10:05", 5);
        odd.serial = "SN00000004";
        odd.macs = "02:00:00:00:00:aa 02:00:00:00:00:ab";
        ASSERT_TRUE(Records::WriteJob(*db, odd, error)) << error;
    }

    std::string File() const { return (_dir / "records.db").string(); }

    TestSupport::ProcessResult Report(std::vector<std::string> options) {
        options.insert(options.begin(), {"tarn_station", "--report", "--records=" + File()});
        return TestSupport::Spawn(TARN_BIN_DIR "/tarn_station", options, _dir.Path().string());
    }

    TestSupport::TempDir _dir;
};

// The UIDs of the jobs a --format=json device list names, in its order.
std::vector<std::string> UidsOf(const std::string& json) {
    const JsonPtr list(cJSON_Parse(json.c_str()), cJSON_Delete);
    EXPECT_TRUE(cJSON_IsArray(list.get())) << json;
    std::vector<std::string> uids;
    const cJSON* job = nullptr;
    cJSON_ArrayForEach(job, list.get()) uids.push_back(Member(job, "uid"));
    return uids;
}

TEST_F(ReportCommand, FindsADeviceByItsSerialOrAnyOfItsMacs) {
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> uids;
    } cases[] = {
        {{"--serial=SN00000002"}, {"U2", "U2"}},
        {{"--mac=02:00:00:00:00:13"}, {"U2", "U2"}},
        // Any case; the byte that is not UTF-8 comes back as the station's JSON writes it.
        {{"--mac=02:00:00:00:00:AB"}, {"DEV\"\x01\xee\xbf\xbf"}},
        {{"--mac=02:00:00:00:00:10"}, {"U1"}},
        {{"--serial=SN00000009"}, {}},
        {{"--serial=SN0000000"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        std::vector<std::string> options = c.options;
        options.push_back("--format=json");
        const TestSupport::ProcessResult json = Report(options);
        ASSERT_EQ(json.ExitCode(), 0) << json.err;
        EXPECT_EQ(UidsOf(json.out), c.uids) << json.out;
    }
    // The table shows each job's identity, "-" for the job that gave none.
    const TestSupport::ProcessResult table = Report({"--serial=SN00000002"});
    ASSERT_EQ(table.ExitCode(), 0) << table.err;
    EXPECT_NE(table.out.find(" SN00000002 02:00:00:00:00:12 02:00:00:00:00:13\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(" -\n"), std::string::npos) << table.out;
    const TestSupport::ProcessResult none = Report({"--serial=SN00000009"});
    EXPECT_NE(none.out.find("no jobs of this device"), std::string::npos) << none.out;
    // CSV and JSON carry the signer and the identity of each job.
    const TestSupport::ProcessResult csv = Report({"--serial=SN00000001", "--format=csv"});
    EXPECT_NE(csv.out.find(",signer,serial,macs\n"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(std::string(",") + RecordsTest::kFixtureSigner +
                           ",SN00000001,02:00:00:00:00:10 02:00:00:00:00:11\n"),
              std::string::npos)
        << csv.out;
}

TEST_F(ReportCommand, RefusesADeviceNamedTwiceOrAMacOfAnotherForm) {
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--mac=02-00-00-00-00-10"},
                                                    {"--mac=02:00:00:00:00:1"},
                                                    {"--mac=' OR 1=1 --"},
                                                    {"--serial=SN00000001", "--uid=U1"}}) {
        SCOPED_TRACE(options[0]);
        const TestSupport::ProcessResult refused = Report(options);
        EXPECT_EQ(refused.ExitCode(), 2) << refused.out;
        EXPECT_TRUE(refused.out.empty()) << refused.out;
    }
    const TestSupport::ProcessResult outside =
        TestSupport::Spawn(TARN_BIN_DIR "/tarn_station", {"tarn_station", "--pkg=x.pkg", "--serial=SN1"}, ".");
    EXPECT_EQ(outside.ExitCode(), 2);
    EXPECT_NE(outside.err.find("belong to --report"), std::string::npos) << outside.err;
}

TEST_F(ReportCommand, JsonGroupsBySignerAndGivesThePoolsUse) {
    const TestSupport::ProcessResult json = Report({"--format=json"});
    ASSERT_EQ(json.ExitCode(), 0) << json.err;
    const JsonPtr report(cJSON_Parse(json.out.c_str()), cJSON_Delete);
    ASSERT_TRUE(report) << json.out;
    std::vector<std::string> signers;
    const cJSON* group = nullptr;
    cJSON_ArrayForEach(group, cJSON_GetObjectItem(report.get(), "signers")) {
        signers.push_back(Member(group, "name") + " " + Member(group, "jobs"));
    }
    // The odd device's job is the third unsigned one.
    EXPECT_EQ(signers, (std::vector<std::string>{std::string(RecordsTest::kFixtureSigner) + " 4",
                                                 std::string(RecordsTest::kLateSigner) + " 1", "unsigned 3"}));
    std::vector<std::string> pools;
    cJSON_ArrayForEach(group, cJSON_GetObjectItem(report.get(), "pools")) {
        pools.push_back(Member(group, "name") + " " + Member(group, "given") + " " + Member(group, "leased") + " " +
                        Member(group, "void") + " " + Member(group, "left"));
    }
    EXPECT_EQ(pools, (std::vector<std::string>{"mac 5 8 4 103", "serial 5 8 4 82"}));

    const TestSupport::ProcessResult table = Report({});
    EXPECT_NE(table.out.find("signer unsigned "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Identity pools (whole pools, any time; in devices)\n"
                             "POOL                 KIND       GIVEN     LEASED       VOID           LEFT\n"
                             "mac                  mac            5          8          4            103\n"
                             "serial               text           5          8          4             82\n"),
              std::string::npos)
        << table.out;
    const TestSupport::ProcessResult csv = Report({"--format=csv"});
    EXPECT_NE(csv.out.find("\npool,serial,,,,,,,,,,text,,,5,8,82,4\n"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("\nsigner,unsigned,3,"), std::string::npos) << csv.out;
}

}  // namespace
