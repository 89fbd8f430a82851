// SPDX-License-Identifier: Apache-2.0
// The actions that act on what a device answered, against a scripted device
// behind a fake data link: the UID read gives the device its UID log row and
// reports the UID, and the table check decides whether the burn may go on.
#include "burn/burn_action.h"

#include <gtest/gtest.h>

#include <mutex>
#include <tuple>

#include "burn/uid_log.h"
#include "common/console_capture.h"
#include "common/file_contents.h"
#include "common/temp_dir.h"
#include "fake_datalink.h"
#include "support/error_code.h"

using Support::ConsoleStream;

namespace {

constexpr uint32_t kPort = 9;

struct UidObserver : Burn::IProcObserver {
    std::mutex mutex;
    std::vector<std::tuple<unsigned, unsigned, std::string>> seen;
    bool OnProgress(unsigned port, const Burn::ProgressReport& report) override {
        if (report.type != MSG_DEVICE_UID) return true;
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(port, report.type, report.text);
        return true;
    }
};

class BurnActionTest : public testing::Test {
protected:
    void SetUp() override {
        plan->settings.workDir = workDir.Path().string();
        plan->settings.baud = 921600;
        plan->settings.uartBurn = true;
        link = std::make_shared<FakeDataLink>();
        auto connection = std::make_shared<Connections::Connection>();
        connection->_datalink = link;
        ASSERT_TRUE(action.Init(kPort, plan, values, connection, &observer));
        ASSERT_TRUE(action.Start());
    }
    void TearDown() override { action.Stop(); }
    void AnswerAll(uint16_t reply, const Bytes& payload = {}) {
        link->device = [=](const Bytes&) { return DeviceFrame(reply, payload); };
    }
    std::string UidLog() { return TestSupport::ReadFile(Burn::UidLogPath(workDir.Path().string(), kPort)); }

    TestSupport::TempDir workDir;
    std::shared_ptr<Burn::BurnPlan> plan = std::make_shared<Burn::BurnPlan>();
    Burn::JobValues values;
    std::shared_ptr<FakeDataLink> link;
    UidObserver observer;
    Burn::BurnAction action;
    Burn::BurnFileItem item;
};

// Splits a CSV text into records of fields, honouring quoted fields.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::string& field = records.back().back();
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            records.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            records.emplace_back(1);
        } else {
            field += c;
        }
    }
    if (records.back() == std::vector<std::string>(1)) records.pop_back();
    return records;
}

}  // namespace

TEST_F(BurnActionTest, UidRowsAreWrittenOnceWithHeaderAndCrlf) {
    // What each UID reads as in the CSV: control bytes (line ends and NUL
    // among them) escaped, so that every device keeps a line of its own.
    const std::vector<std::pair<std::string, std::string>> uids = {{"UID0001", "UID0001"},
                                                                   {"a,b", "a,b"},
                                                                   {"say \"hi\"", "say \"hi\""},
                                                                   {"two\nlines", "two\\x0alines"},
                                                                   {"cr\r\nlf", "cr\\x0d\\x0alf"},
                                                                   {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
                                                                   {"", ""}};
    for (const auto& [uid, shown] : uids) {
        AnswerAll(Package::PCK_REP_UID, Bytes(uid.begin(), uid.end()));
        values.uidRowWritten = false;
        ASSERT_TRUE(action.ReadUID(item)) << shown;
        EXPECT_TRUE(values.uidRowWritten);
        EXPECT_EQ(action.Cmd().Uid(), uid);
        // The in-place field writers count back from the end of the file.
        const std::string log = UidLog();
        ASSERT_GE(log.size(), 13u);
        EXPECT_EQ(log.substr(log.size() - 13), "NA,NA,NA,NA\r\n");
    }
    const auto records = ParseCsv(UidLog());
    ASSERT_EQ(records.size(), uids.size() + 1);
    EXPECT_EQ(records[0],
              (std::vector<std::string>{"UID", "DATETIME", "PARTCHANGE", "BACKUPFILE", "WRITEBACKCALI", "RESULT"}));
    for (size_t i = 0; i < uids.size(); ++i) {
        ASSERT_EQ(records[i + 1].size(), 6u) << uids[i].second;
        EXPECT_EQ(records[i + 1][0], uids[i].second);
        EXPECT_EQ(records[i + 1][1].size(), 19u);  // YYYY-MM-DD HH:MM:SS
        EXPECT_EQ(std::vector<std::string>(records[i + 1].begin() + 2, records[i + 1].end()),
                  std::vector<std::string>(4, "NA"));
    }
    std::lock_guard<std::mutex> lock(observer.mutex);
    ASSERT_EQ(observer.seen.size(), uids.size());
    EXPECT_EQ(observer.seen[1], std::make_tuple(kPort, 23u, std::string("a,b")));
}

TEST_F(BurnActionTest, UidReadFailsWhenTheLogCannotBeWritten) {
    TestSupport::WriteFile(workDir / "UID", "a file where the directory belongs");
    AnswerAll(Package::PCK_REP_UID, {'X'});
    TestSupport::ConsoleCapture console;
    EXPECT_FALSE(action.ReadUID(item));
    EXPECT_EQ(action.Cmd().LastOprCode(), Errors::PCK_ERR_FILE);
    EXPECT_FALSE(values.uidRowWritten);
    EXPECT_TRUE(observer.seen.empty());
    // The operator is told why, naming the directory.
    const auto lines = console.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, ConsoleStream::Err);
    EXPECT_EQ(lines[0].second.rfind("Exception caught: ", 0), 0u) << lines[0].second;
    EXPECT_NE(lines[0].second.find((workDir / "UID").string()), std::string::npos) << lines[0].second;
    EXPECT_EQ(lines[1].second.rfind("[cali] cannot create " + (workDir / "UID").string(), 0), 0u) << lines[1].second;
}

// A table that differs from the package's is no failure when everything is
// erased anyway or calibration is saved first; otherwise the burn stops.
TEST_F(BurnActionTest, PartitionTableMismatchDecision) {
    struct Case {
        bool eraseAll, backupCali;
        bool verdict, ptableChanged;
    };
    AnswerAll(Package::PCK_REP_PTABLE_NOT_MATCH);
    for (const Case& c : {Case{true, false, true, false}, Case{false, false, false, false},
                          Case{false, true, true, true}}) {
        plan->settings.eraseAll = c.eraseAll;
        plan->settings.backupCali = c.backupCali;
        values.ptableChanged = false;
        EXPECT_EQ(action.CheckPtable(item), c.verdict);
        EXPECT_EQ(values.ptableChanged, c.ptableChanged);
    }
    EXPECT_EQ(action.Cmd().LastOprCode(), Package::PCK_REP_PTABLE_NOT_MATCH);
    AnswerAll(Package::PCK_REP_PTABLE_MATCH);
    values.ptableChanged = true;
    EXPECT_TRUE(action.CheckPtable(item));
    EXPECT_FALSE(values.ptableChanged);
}
