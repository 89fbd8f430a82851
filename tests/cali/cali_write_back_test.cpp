// SPDX-License-Identifier: Apache-2.0
// Writing the saved partitions back: where AddPartfile puts the entries in
// the burn list, RemovePartfile, and device UIDs that are no safe file names.
#include "burn/burn_file.h"
#include "cali_fixture.h"
#include "common/log_capture.h"

namespace CaliTest {
namespace {

using WriteBack = CaliFixture;

std::vector<std::string> Names(const Burn::BurnFile& list) {
    std::vector<std::string> names;
    for (const Burn::BurnFileItem& file : list.WorkFiles()) names.push_back(file.name);
    return names;
}

// A list of (name, type) entries with the cursor on entry `at`.
Burn::BurnFile ListAt(const std::vector<std::pair<const char*, const char*>>& entries, size_t at) {
    std::vector<Burn::BurnFileItem> files;
    for (const auto& [name, type] : entries) {
        files.emplace_back();
        files.back().name = name;
        files.back().type = Burn::EntryTypeOf(type);
    }
    Burn::BurnFile list;
    EXPECT_TRUE(list.Init(files));
    for (size_t i = 0; i < at; ++i) list.Next();
    return list;
}

TEST_F(WriteBack, EntriesGoBeforeTheFirstResetOrSysoffAfterTheCursor) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> list;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"closing reboot",
         {{"INIT", "INIT"}, {"DL", "DL"}, {"app", "CODE"}, {"reboot", "RESET"}},
         {"INIT", "DL", "app", "calibration", "factory", "factory_bak", "reboot"}},
        {"no reset",
         {{"INIT", "INIT"}, {"DL", "DL"}, {"app", "CODE"}},
         {"INIT", "DL", "app", "calibration", "factory", "factory_bak"}},
        {"reset inside the package",
         {{"INIT", "INIT"}, {"DL", "DL"}, {"rst", "RESET"}, {"app", "CODE"}, {"shutdown", "SYSOFF"}},
         {"INIT", "DL", "calibration", "factory", "factory_bak", "rst", "app", "shutdown"}},
        {"reset already behind the cursor",
         {{"rst", "RESET"}, {"DL", "DL"}, {"app", "CODE"}, {"shutdown", "SYSOFF"}},
         {"rst", "DL", "app", "calibration", "factory", "factory_bak", "shutdown"}},
    };
    Write(File("Backup", "calibration"), Pattern(kCaliSize, 1));
    Write(File("Backup", "factory"), Pattern(kFactorySize, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Burn::BurnFile list = ListAt(c.list, 1);
        ASSERT_TRUE(list.AddPartfile(*plan, values, device.uid, kPort));
        EXPECT_EQ(Names(list), c.expected);
        list.Next();  // the job goes on from the entry after the cursor
        EXPECT_EQ(list.Current().name, c.expected[2]);
    }
    Burn::BurnFile list = ListAt(cases[1].list, 1);
    ASSERT_TRUE(list.AddPartfile(*plan, values, device.uid, kPort));
    const Burn::BurnFileItem& factoryBak = list.WorkFiles().back();
    EXPECT_EQ(factoryBak.part_id, "factory_bak");
    EXPECT_EQ(factoryBak.type, Burn::EntryType::Code);
    EXPECT_EQ(factoryBak.path, File("Backup", "factory").string());
    EXPECT_EQ(factoryBak.size, kFactorySize);
    EXPECT_TRUE(factoryBak.has_file);
}

TEST_F(WriteBack, FactoryEntriesOnlyWhenTheDeviceHasAFactoryBackup) {
    struct Case {
        const char* name;
        uint64_t factorySize;
        bool noFactory;
        bool factoryFile;
        bool result;
        size_t added;
    };
    const Case cases[] = {
        {"both files", kFactorySize, false, true, true, 3},
        {"no factory in the package", 0, false, false, true, 1},
        {"device without factory", kFactorySize, true, false, true, 1},
        {"factory file missing", kFactorySize, false, false, false, 0},
    };
    const std::vector<std::pair<const char*, const char*>> entries = {{"DL", "DL"}, {"reboot", "RESET"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(workDir / "Backup");
        Write(File("Backup", "calibration"), Pattern(kCaliSize, 1));
        if (c.factoryFile) Write(File("Backup", "factory"), Pattern(kFactorySize, 2));
        plan->factorySize = c.factorySize;
        values.devNoFactory = c.noFactory;
        ReadUid();
        Burn::BurnFile list = ListAt(entries, 0);
        EXPECT_EQ(list.AddPartfile(*plan, values, device.uid, kPort), c.result);
        EXPECT_EQ(list.WorkFiles().size(), entries.size() + c.added);
        EXPECT_EQ(Fields(), c.result ? "NA,NA,NA,NA" : "NA,NA,ng,NA");
    }
    fs::remove_all(workDir / "Backup");
    Burn::BurnFile list = ListAt(entries, 0);
    EXPECT_FALSE(list.AddPartfile(*plan, values, device.uid, kPort));  // no calibration file
}

TEST_F(WriteBack, RemovePartfileDeletesTheBackupFiles) {
    Write(File("Backup", "calibration"), Pattern(kCaliSize, 1));
    Write(File("Backup", "factory"), Pattern(kFactorySize, 2));
    Write(File("CaliData", "calibration"), Pattern(kCaliSize, 1));
    Burn::BurnFile list;
    EXPECT_TRUE(list.RemovePartfile(workDir.string(), device.uid, kPort));
    EXPECT_EQ(Fields(), "NA,NA,ok,NA");
    EXPECT_TRUE(fs::is_empty(workDir / "Backup"));
    EXPECT_TRUE(fs::exists(File("CaliData", "calibration")));  // kept copies stay

    ReadUid();
    EXPECT_TRUE(list.RemovePartfile(workDir.string(), device.uid, kPort));  // nothing left to delete
    EXPECT_EQ(Fields(), "NA,NA,ok,NA");

    ReadUid();
    Write(File("Backup", "calibration") / "blocker", {1});  // a directory that cannot be removed
    EXPECT_FALSE(list.RemovePartfile(workDir.string(), device.uid, kPort));
    EXPECT_EQ(Fields(), "NA,NA,ng,NA");
}

TEST_F(WriteBack, UnsafeUidsStayInTheirFoldersAndRoundTrip) {
    const std::string uids[] = {"../../escape", "a/b", "..", "ctl\x01\x1b[2J\r\n", std::string(300, 'u')};
    TestSupport::LogCapture log;
    for (const std::string& uid : uids) {
        SCOPED_TRACE(uid.substr(0, 20));
        fs::remove_all(workDir / "Backup");
        fs::remove_all(workDir / "CaliData");
        device.uid = uid;
        ReadUid();
        plan->settings.saveCali = 1;
        ASSERT_TRUE(BackupCali());
        for (const auto& entry : fs::recursive_directory_iterator(workDir)) {
            if (!entry.is_regular_file()) continue;
            const fs::path folder = entry.path().parent_path();
            EXPECT_TRUE(folder == workDir / "Backup" || folder == workDir / "CaliData" || folder == workDir / "UID")
                << entry.path();
        }
        Burn::BurnFile list = ListAt({{"DL", "DL"}}, 0);
        ASSERT_TRUE(list.AddPartfile(*plan, values, uid, kPort));
        ASSERT_EQ(list.WorkFiles().size(), 4u);
        EXPECT_EQ(Read(list.WorkFiles()[1].path), device.parts["calibration"]);
        EXPECT_EQ(Read(list.WorkFiles()[2].path), device.parts["factory"]);
        EXPECT_TRUE(list.RemovePartfile(workDir.string(), uid, kPort));
        EXPECT_TRUE(fs::is_empty(workDir / "Backup"));
        EXPECT_EQ(Fields(), "ok,ok,ok,NA");
    }
    // Log lines end in "\r\n" on Windows: only a carriage return of the UID's own counts.
    std::string text = log.Text();
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    EXPECT_EQ(text.find_first_of("\x01\x1b\r"), std::string::npos);
}

}  // namespace
}  // namespace CaliTest
