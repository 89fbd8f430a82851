// SPDX-License-Identifier: Apache-2.0
// The action "BackupCali" against a scripted device: which backup it makes,
// what it does with erased or missing partitions, failed and stopped reads,
// the kept copies, and the UID log fields it fills in.
#include "cali_fixture.h"
#include "common/console_capture.h"
#include "support/error_code.h"

namespace CaliTest {
namespace {

using Backups = CaliFixture;

TEST_F(Backups, DecisionTable) {
    struct Case {
        const char* name;
        int eraseAll;
        bool changed;
        bool caliDataCopy;  // a valid calibration copy is already in CaliData
        int saveCali;
        const char* readInto;  // nullptr: nothing is read
        const char* fields;
    };
    const Case cases[] = {
        {"EraseAll", 1, true, false, 1, nullptr, "NA,NA,NA,NA"},
        {"table changed", 0, true, true, 0, "Backup", "ok,ok,NA,NA"},
        {"unchanged, copy kept", 0, false, true, 1, nullptr, "ng,ng,NA,NA"},
        {"unchanged, SaveCali 0", 0, false, false, 0, nullptr, "ng,NA,NA,NA"},
        {"unchanged, SaveCali 1", 0, false, false, 1, "CaliData", "ng,ok,NA,NA"},
    };
    const Bytes oldCopy = Pattern(kCaliSize, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(workDir / "Backup");
        fs::remove_all(workDir / "CaliData");
        if (c.caliDataCopy) Write(File("CaliData", "calibration"), oldCopy);
        plan->settings.eraseAll = c.eraseAll;
        plan->settings.saveCali = c.saveCali;
        values.ptableChanged = c.changed;
        values.backupCaliCalled = false;
        device.starts = 0;
        observer.types.clear();
        ReadUid();

        EXPECT_TRUE(BackupCali());
        EXPECT_EQ(Fields(), c.fields);
        EXPECT_EQ(device.starts != 0, c.readInto != nullptr);
        // Only a backup taken because the table changed waits for its write-back.
        EXPECT_EQ(values.backupCaliCalled, c.readInto && c.changed);
        if (c.caliDataCopy) {
            EXPECT_EQ(Read(File("CaliData", "calibration")), oldCopy);
        }
        if (!c.readInto) continue;
        EXPECT_EQ(Read(File(c.readInto, "calibration")), device.parts["calibration"]);
        EXPECT_EQ(Read(File(c.readInto, "factory")), device.parts["factory"]);
        EXPECT_EQ(observer.types,
                  (std::vector<unsigned>{MSG_CALI_BACKUP_BEGIN, MSG_READ_START, MSG_READ_PERCENT, MSG_READ_END,
                                         MSG_READ_START, MSG_READ_PERCENT, MSG_READ_END, MSG_CALI_BACKUP_DONE}));
    }
}

TEST_F(Backups, ErasedCalibration) {
    struct Case {
        const char* name;
        bool changed;
        size_t earlierBackup;  // size of the Backup file from an earlier run, 0 for none
        bool keptCopy;         // a valid CaliData copy is there
        bool result;
        const char* fields;
    };
    const Case cases[] = {
        {"earlier backup kept and used", true, kCaliSize, false, true, "ok,ng,NA,NA"},
        {"no earlier backup", true, 0, false, false, "ok,ng,NA,NA"},
        {"earlier backup of another size", true, kCaliSize - 1, false, false, "ok,ng,NA,NA"},
        {"no earlier backup, the CaliData copy restored", true, 0, true, true, "ok,ng,NA,NA"},
        {"table unchanged", false, kCaliSize, false, false, "ng,ng,NA,NA"},
    };
    device.parts["calibration"] = Bytes(kCaliSize, 0xFF);
    plan->settings.saveCali = 1;
    const Bytes earlier = Pattern(kCaliSize, 5);
    const Bytes keptCopy = Pattern(kCaliSize, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(workDir / "Backup");
        fs::remove_all(workDir / "CaliData");
        const Bytes kept(earlier.begin(), earlier.begin() + c.earlierBackup);
        if (c.earlierBackup) Write(File("Backup", "calibration"), kept);
        if (c.keptCopy) Write(File("CaliData", "calibration"), keptCopy);
        values.ptableChanged = c.changed;
        ReadUid();

        EXPECT_EQ(BackupCali(), c.result);
        EXPECT_EQ(Fields(), c.fields);
        EXPECT_EQ(fs::exists(File("Backup", "calibration")), c.earlierBackup != 0 || c.keptCopy);
        if (c.earlierBackup) {
            EXPECT_EQ(Read(File("Backup", "calibration")), kept);
        }
        if (c.keptCopy) {
            EXPECT_EQ(Read(File("Backup", "calibration")), keptCopy);
        }
        // Only the successful cases go on to the factory partition.
        EXPECT_EQ(fs::exists(File("Backup", "factory")), c.result);
    }
}

// A factory partition that reads erased does not replace a saved copy of it;
// without one, the erased image is saved as the device's data.
TEST_F(Backups, ErasedFactoryTakesTheKeptCopy) {
    device.parts["factory"] = Bytes(kFactorySize, 0xFF);
    const Bytes keptCopy = Pattern(kFactorySize, 8);
    for (const bool haveCopy : {true, false}) {
        SCOPED_TRACE(haveCopy ? "with a CaliData copy" : "without one");
        fs::remove_all(workDir / "Backup");
        fs::remove_all(workDir / "CaliData");
        if (haveCopy) Write(File("CaliData", "factory"), keptCopy);
        ReadUid();
        EXPECT_TRUE(BackupCali());
        EXPECT_EQ(Read(File("Backup", "factory")), haveCopy ? keptCopy : device.parts["factory"]);
        EXPECT_EQ(Read(File("Backup", "calibration")), device.parts["calibration"]);
    }
}

// Once a backup is complete its files stand for the device's data until they
// are written back: a later backup (table changed again or not) does not read
// the device, whose partitions may be half written by then, unless a saved
// file no longer matches its record.
TEST_F(Backups, PendingWriteBackStandsForTheDevice) {
    const Device original = device;
    ASSERT_TRUE(BackupCali());
    ASSERT_TRUE(fs::exists(workDir / "Backup" / "UID0001.pending"));
    device.parts["calibration"] = Pattern(kCaliSize, 9);  // half written back, say
    device.parts["factory"] = Bytes(kFactorySize, 0xFF);
    for (const bool changed : {true, false}) {
        SCOPED_TRACE(changed ? "table changed again" : "table unchanged");
        values.ptableChanged = changed;
        values.backupCaliCalled = false;
        ReadUid();
        const int starts = device.starts;
        EXPECT_TRUE(BackupCali());
        EXPECT_EQ(device.starts, starts) << "the device was read";
        EXPECT_TRUE(values.backupCaliCalled) << "the saved files are written back";
        EXPECT_EQ(Fields(), changed ? "ok,ok,NA,NA" : "ng,ok,NA,NA");
        EXPECT_EQ(Read(File("Backup", "calibration")), original.parts.at("calibration"));
        EXPECT_EQ(Read(File("Backup", "factory")), original.parts.at("factory"));
    }
    // A saved file that changed behind the record's back cannot be trusted.
    Write(File("Backup", "factory"), Pattern(kFactorySize, 3));
    values.ptableChanged = true;
    ReadUid();
    const int starts = device.starts;
    EXPECT_TRUE(BackupCali());
    EXPECT_GT(device.starts, starts);
}

TEST_F(Backups, DeviceWithoutFactoryPartitionStillSucceeds) {
    device.parts.erase("factory");
    EXPECT_TRUE(BackupCali());
    EXPECT_TRUE(values.devNoFactory);
    EXPECT_EQ(Fields(), "ok,ok,NA,NA");
    EXPECT_TRUE(values.backupCaliCalled);
    EXPECT_FALSE(fs::exists(File("Backup", "factory")));
}

// A failed read names its cause: the code the job ends with, and for the
// sizes a console line with the partition and the sizes.
TEST_F(Backups, FailedReadLeavesEarlierBackupAndNoPartialFile) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool result;
        bool calibrationRead;  // the Backup calibration file holds the device's data
        uint32_t code;         // the last result's
        std::string console;   // "" for none
    };
    const Case cases[] = {
        {"calibration size differs", [this] { plan->caliSize = kCaliSize + 1; }, false, false, 275,
         "[COM 7] PART SIZE ERROR: partition calibration: the device gives 200 bytes, the package 201 bytes"},
        {"factory size differs", [this] { plan->factorySize = kFactorySize - 1; }, false, true, 275,
         "[COM 7] PART SIZE ERROR: partition factory: the device gives 100 bytes, the package 99 bytes"},
        {"short reply", [this] { device.oddReplyAt = 2; }, false, false, 276,
         "[COM 7] READ LENGTH ERROR: partition calibration: 64 bytes asked at offset 0x40, 63 came"},
        {"long reply",
         [this] {
             device.oddReplyAt = 1;
             device.oddBy = 1;
         },
         false, false, 276, "[COM 7] READ LENGTH ERROR: partition calibration: 64 bytes asked at offset 0x0, 65 came"},
        {"short factory reply", [this] { device.oddReplyAt = 5; }, false, true, 276,
         "[COM 7] READ LENGTH ERROR: partition factory: 64 bytes asked at offset 0x0, 63 came"},
        {"long factory reply",
         [this] {
             device.oddReplyAt = 5;
             device.oddBy = 1;
         },
         false, true, 276, "[COM 7] READ LENGTH ERROR: partition factory: 64 bytes asked at offset 0x0, 65 came"},
        {"calibration size as u64", [this] { device.wideSize = true; }, true, true, Package::PCK_REP_ACK, ""},
        {"start refused", [this] { device.parts.erase("calibration"); }, false, false, Package::PCK_REP_NO_PARTITION,
         ""},
    };
    const Bytes earlier = Pattern(kCaliSize, 5);
    const Device pristine = device;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(workDir / "Backup");
        Write(File("Backup", "calibration"), earlier);
        device = pristine;
        plan->caliSize = kCaliSize;
        plan->factorySize = kFactorySize;
        c.arrange();
        ReadUid();

        const TestSupport::ConsoleCapture console;
        EXPECT_EQ(BackupCali(), c.result);
        EXPECT_EQ(cmd.LastOprCode(), c.code);
        const std::vector<TestSupport::ConsoleCapture::Line> lines = console.Lines();
        if (c.console.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(lines,
                      (std::vector<TestSupport::ConsoleCapture::Line>{{Support::ConsoleStream::Out, c.console}}));
        }
        EXPECT_EQ(Fields(), c.result ? "ok,ok,NA,NA" : "ok,ng,NA,NA");
        EXPECT_EQ(Read(File("Backup", "calibration")), c.calibrationRead ? pristine.parts.at("calibration") : earlier);
        EXPECT_EQ(fs::exists(File("Backup", "factory")), c.result);
        for (const auto& entry : fs::directory_iterator(workDir / "Backup")) {
            EXPECT_NE(entry.path().extension(), ".part") << entry.path();
        }
    }
}

TEST_F(Backups, SaveCaliCopiesUnlessAKeptCopyMayNotBeOverwritten) {
    struct Case {
        const char* name;
        bool keptCopy;
        int overwrite;
        bool replaced;
    };
    const Case cases[] = {
        {"no copy yet", false, 0, true},
        {"copy kept", true, 0, false},
        {"copy overwritten", true, 1, true},
    };
    plan->settings.saveCali = 1;
    const Bytes old = Pattern(10, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(workDir / "CaliData");
        fs::remove_all(workDir / "Backup");  // the last device's were written back
        if (c.keptCopy) {
            Write(File("CaliData", "calibration"), old);
            Write(File("CaliData", "factory"), old);
        }
        plan->settings.overwriteCaliFile = c.overwrite;
        EXPECT_TRUE(BackupCali());
        for (const char* partition : {"calibration", "factory"}) {
            EXPECT_EQ(Read(File("CaliData", partition)), c.replaced ? device.parts[partition] : old) << partition;
            EXPECT_EQ(Read(File("Backup", partition)), device.parts[partition]) << partition;
        }
    }
}

TEST_F(Backups, StopEndsTheBackupWith258) {
    struct Case {
        const char* name;
        int stopAtRead;  // 0: stopped before the backup starts
    };
    const Case cases[] = {{"before the start", 0}, {"during calibration", 2}, {"during factory", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(workDir / "Backup");
        device.reads = 0;
        device.starts = 0;
        stop = c.stopAtRead == 0;
        static_cast<void>(cmd.Fail(0, "next case"));  // 258 of the case before blocks every request
        device.onRead = [&](int read) { stop = stop || read == c.stopAtRead; };
        ReadUid();

        EXPECT_FALSE(BackupCali());
        EXPECT_EQ(cmd.LastOprCode(), Errors::PCK_ERR_CANCEL);
        EXPECT_EQ(Fields(), "ok,ng,NA,NA");
        EXPECT_EQ(device.starts, c.stopAtRead == 0 ? 0 : c.stopAtRead < 5 ? 1 : 2);
        EXPECT_FALSE(fs::exists(File("Backup", c.stopAtRead < 5 ? "calibration" : "factory")));
        EXPECT_FALSE(values.backupCaliCalled);
    }
}

}  // namespace
}  // namespace CaliTest
