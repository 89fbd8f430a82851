// SPDX-License-Identifier: Apache-2.0
// Saving a device's calibration and factory data before a re-flash, so that
// the job can write them back afterwards (the action "BackupCali").
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "burn/burn_cmd.h"
#include "burn/burn_plan.h"
#include "burn/job_values.h"
#include "burn/burn_file_item.h"
#include "support/out_file.h"
#include "burn/progress_observer.h"

namespace Burn {

class CaliBackup {
public:
    // All but port belong to the port's job and outlive this.
    CaliBackup(BurnCmd& cmd, const BurnPlan& plan, JobValues& values, Burn::IProcObserver* observer, int port,
               const std::atomic<bool>& stop);

    // The action: a backup into Backup when the partition table changed, a
    // kept copy in CaliData otherwise.
    [[nodiscard]] bool BackupCali(BurnFileItem& item);
    // The backup when the partition table did not change.
    [[nodiscard]] bool BackupCaliPartNoChange(BurnFileItem& item);
    // True when the device's calibration file in folder ("Backup" or
    // "CaliData") exists with the package's calibration size.
    [[nodiscard]] bool lsCaliDataExist(const char* folder);

private:
    // Which backup runs. A changed partition table erases the partitions, so
    // they are read into Backup and written back after the burn; otherwise
    // they are read into CaliData as a kept copy.
    struct Mode {
        const char* tag;  // of the log lines
        const char* folder;
        bool writtenBack;
    };
    // Done from StartRead: started, and the device's size is the package's.
    // Erased: calibration whose first bytes read erased, or factory that
    // read erased throughout.
    enum class ReadOutcome { Done, Erased, NotStarted, Failed };

    // The steps both backups share; false (and BACKUPFILE "ng") when the
    // backup did not complete.
    [[nodiscard]] bool Backup(BurnFileItem& item, const Mode& mode);
    [[nodiscard]] bool RunBackup(BurnFileItem& item, const Mode& mode);
    // A backup of an earlier job that was never written back stands for the
    // device's data: the device is not read, the saved files are written
    // back. False when there is none.
    [[nodiscard]] bool ResumePendingWriteBack(bool changed);
    [[nodiscard]] bool RecordWriteBack();
    // In place of a device partition that read erased: keeps a usable Backup
    // file of it, or puts a usable CaliData copy in Backup; false when there
    // is neither.
    [[nodiscard]] bool RestoreKeptCopy(const char* partition, uint64_t expectedSize);
    // A file of the backup could not be read or written: the reason goes to
    // the log and the console, and the job ends with 273.
    void FileError(const std::string& reason);
    [[nodiscard]] bool CreateFolders(const Mode& mode);
    // Whether Backup holds a calibration file of the right size from an
    // earlier run; false when there is one that cannot be read.
    [[nodiscard]] bool FindEarlierBackup(bool& found);
    [[nodiscard]] bool BackupFactory(BurnFileItem& item, const Mode& mode);
    [[nodiscard]] bool EndRead(BurnFileItem& item);
    // The copy into CaliData that "SaveCali" asks for when the backup is
    // written back.
    [[nodiscard]] bool KeepCopy(const Mode& mode, const char* partition);

    // The partition read (cali_partition_read.cpp).
    [[nodiscard]] ReadOutcome ReadPartition(const char* partition, uint64_t expectedSize, const Mode& mode,
                                            BurnFileItem& item);
    [[nodiscard]] ReadOutcome StartRead(const char* partition, uint64_t expectedSize, const Mode& mode, uint64_t& size);
    [[nodiscard]] ReadOutcome ReadChunks(Support::OutFile& out, const std::filesystem::path& path,
                                         const char* partition, uint64_t size, const Mode& mode);
    // Syncs, closes and renames the read into place; false (logged) when that failed.
    [[nodiscard]] bool CommitPartial(Support::OutFile& out, const std::filesystem::path& partial,
                                     const std::filesystem::path& target, bool calibration, const Mode& mode);
    std::string PortNote(bool calibration, const Mode& mode) const;
    void LogWriteFailure(bool calibration, const Mode& mode, const std::filesystem::path& path);

    std::filesystem::path FileOf(const char* folder, const char* partition) const;
    // Sets 258 and answers true when a stop was requested.
    [[nodiscard]] bool StopRequested();
    // Writes a field of the device's UID log row.
    void Mark(int field, const char* text);
    void Report(unsigned type, uint64_t value, std::string text = {});
    // The start of the log lines: port and UID.
    std::string Who() const;

    BurnCmd& _cmd;
    const BurnPlan& _plan;
    JobValues& _values;
    Burn::IProcObserver* _observer;
    int _port;
    const std::atomic<bool>& _stop;
};

}  // namespace Burn
