// SPDX-License-Identifier: Apache-2.0
// The action "BackupCali": which backup a device gets, and the steps the two
// backups share around the partition reads.
#include "burn/cali_backup.h"

#include <spdlog/spdlog.h>

#include <fstream>
#include <iterator>

#include "burn/burn_steps.h"
#include "burn/cali_files.h"
#include "burn/cali_journal.h"
#include "support/console.h"
#include "support/error_code.h"
#include "support/path_text.h"
#include "support/replacing_file.h"

namespace fs = std::filesystem;

namespace Burn {
namespace {

// Saves a device's calibration and factory data ahead of a re-flash, or decides that files already
// saved can stand for them. BackupCali picks the way: a pending record is taken over as it is, a
// changed partition table leads to a read into Backup, and an unchanged one to a read into
// CaliData unless a valid file is there. Both reads share RunBackup, which takes calibration first
// and factory second and, for Backup, ends by writing the journal. The outcome reaches the job
// through _values, where ptableChanged has to be settled beforehand, and through the UID log
// fields.
enum class SavedCalibration { Missing, Unreadable, WrongSize, Valid };

// Compares the size alone, not the content. The file is opened at its end so that tellg gives its
// length; tellg answers -1 on failure, which is why the sign is tested before the cast to
// unsigned. An error from exists() counts as Missing.
SavedCalibration CheckSavedCalibration(const fs::path& path, uint64_t expectedSize) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return SavedCalibration::Missing;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return SavedCalibration::Unreadable;
    const std::streamoff size = in.tellg();
    return size >= 0 && static_cast<uint64_t>(size) == expectedSize ? SavedCalibration::Valid
                                                                     : SavedCalibration::WrongSize;
}

// A saved image of the expected size that holds more than erased flash.
bool IsUsableCopy(const fs::path& path, uint64_t expectedSize) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One byte other than 0xFF is enough. An empty file finds none, so it is refused even when
    // expectedSize is 0.
    return !in.bad() && data.size() == expectedSize && data.find_first_not_of('\xFF') != std::string::npos;
}

}  // namespace

CaliBackup::CaliBackup(BurnCmd& cmd, const BurnPlan& plan, JobValues& values, Burn::IProcObserver* observer,
                       int port, const std::atomic<bool>& stop)
    : _cmd(cmd), _plan(plan), _values(values), _observer(observer), _port(port), _stop(stop) {}

bool CaliBackup::BackupCali(BurnFileItem& item) {
    // With eraseAll the action succeeds without a read, a UID log mark or a change to _values.
    if (_plan.settings.eraseAll) return true;
    const bool changed = _values.ptableChanged;
    // Has to come before the table is judged: after an interrupted job the table may already read
    // as unchanged, and the branch below would then read partitions that still wait for their
    // write-back.
    if (ResumePendingWriteBack(changed)) return true;
    if (changed) {
        SPDLOG_CRITICAL("{}[BackupCali] Part Table Changed", Who());
        Mark(kUidFieldPartChange, "ok");
        return Backup(item, {"[BackupCali]", "Backup", true});
    }
    SPDLOG_CRITICAL("{}[BackupCali] Part Table No Changed", Who());
    Mark(kUidFieldPartChange, "ng");
    // A valid kept file ends the action here, before saveCali or overwriteCaliFile is looked at.
    if (!lsCaliDataExist("CaliData")) return BackupCaliPartNoChange(item);
    SPDLOG_CRITICAL("{}[BackupCali] CaliData already Exists!", Who());
    Mark(kUidFieldBackupFile, "ng");
    return true;
}

bool CaliBackup::BackupCaliPartNoChange(BurnFileItem& item) {
    if (!_plan.settings.saveCali) return true;
    return Backup(item, {"[BackupCaliPartNoChange]", "CaliData", false});
}

// Looks at the calibration file only; a missing one is not logged, since that is the normal case
// before a first backup.
bool CaliBackup::lsCaliDataExist(const char* folder) {
    const fs::path path = FileOf(folder, "calibration");
    const SavedCalibration saved = CheckSavedCalibration(path, _plan.caliSize);
    if (saved == SavedCalibration::Unreadable)
        SPDLOG_ERROR("[BackupCali] COM{} open {} fail.", _port, Support::TextFromPath(path));
    if (saved == SavedCalibration::WrongSize) SPDLOG_ERROR("[BackupCali] cali file size error");
    return saved == SavedCalibration::Valid;
}

bool CaliBackup::Backup(BurnFileItem& item, const Mode& mode) {
    // ReadPartition marks the field "ok" as soon as calibration is in place, so a later failure,
    // in factory for instance, has to turn it back to "ng".
    if (RunBackup(item, mode)) return true;
    // Whatever step failed, the backup did not complete.
    Mark(kUidFieldBackupFile, "ng");
    return false;
}

bool CaliBackup::RunBackup(BurnFileItem& item, const Mode& mode) {
    Report(MSG_CALI_BACKUP_BEGIN, 0, item.name);
    if (!CreateFolders(mode) || StopRequested()) return false;
    bool earlierBackup = false;
    // Only a backup that will be written back may fall on an earlier file, so the CaliData mode
    // skips the search and earlierBackup stays false.
    if (mode.writtenBack && !FindEarlierBackup(earlierBackup)) return false;
    switch (ReadPartition("calibration", _plan.caliSize, mode, item)) {
        case ReadOutcome::Done: break;
        case ReadOutcome::Erased:
            if (earlierBackup) {
                // The backup of an earlier run is still in place and is written back.
                SPDLOG_CRITICAL("{}[BackupCali] cali part erased but backup file exist!", Who());
            } else if (!mode.writtenBack || !RestoreKeptCopy("calibration", _plan.caliSize)) {
                SPDLOG_CRITICAL("{}{} cali data erased", Who(), mode.tag);
                return false;
            }
            // The backup goes on, but with a file from before and not with one read from the
            // device now.
            Mark(kUidFieldBackupFile, "ng");
            break;
        case ReadOutcome::NotStarted:
        case ReadOutcome::Failed: return false;
    }
    // An erased calibration gets its end request too, because the read was started on the device
    // and broken off after the first chunk.
    if (!EndRead(item) || !KeepCopy(mode, "calibration") || StopRequested()) return false;
    if (mode.writtenBack) SPDLOG_INFO("BackupCali,facsize:{}", _plan.factorySize);
    if (_plan.factorySize != 0 && !BackupFactory(item, mode)) return false;
    // Comes after both partitions because the record holds the size and CRC-32 of the files as
    // they are now; a file replaced later would no longer match it. When it fails,
    // backupCaliCalled is not set.
    if (mode.writtenBack && !RecordWriteBack()) return false;
    _values.backupCaliCalled = mode.writtenBack;
    Report(MSG_CALI_BACKUP_DONE, 0, item.name);
    SPDLOG_CRITICAL("{}{} Backup Cali OK!", Who(), mode.tag);
    return true;
}

bool CaliBackup::ResumePendingWriteBack(bool changed) {
    bool withFactory = false;
    if (!WriteBackJournal(_plan.settings.workDir, _cmd.Uid()).Pending(withFactory)) return false;
    // The device may hold a half-written table or write-back: its partitions
    // are not read over the saved files.
    SPDLOG_CRITICAL("{}[BackupCali] the write-back of an earlier job is pending: its saved files are written back",
                    Who());
    Mark(kUidFieldPartChange, changed ? "ok" : "ng");
    Mark(kUidFieldBackupFile, "ok");
    // StartRead normally sets this from the device's reply. No read takes place here, so the
    // record has to supply it.
    _values.devNoFactory = !withFactory;
    _values.backupCaliCalled = true;
    return true;
}

bool CaliBackup::RecordWriteBack() {
    // BackupFactory also succeeds on a device without the partition. With a factorySize of 4096
    // and devNoFactory true, only calibration is recorded, as no factory file was read.
    const bool withFactory = _plan.factorySize != 0 && !_values.devNoFactory;
    std::string error;
    if (WriteBackJournal(_plan.settings.workDir, _cmd.Uid()).Record(withFactory, error)) return true;
    FileError(error);
    return false;
}

bool CaliBackup::RestoreKeptCopy(const char* partition, uint64_t expectedSize) {
    // A usable file in Backup wins over the one in CaliData and is left untouched.
    if (IsUsableCopy(FileOf("Backup", partition), expectedSize)) {
        SPDLOG_CRITICAL("{}[BackupCali] {} part erased but backup file exist!", Who(), partition);
        return true;
    }
    const fs::path kept = FileOf("CaliData", partition);
    // No error is raised here, as the callers differ: RunBackup fails for calibration, while
    // ReadPartition goes on with the erased factory image.
    if (!IsUsableCopy(kept, expectedSize)) return false;
    std::string error;
    if (!Support::CopyFileReplacing(kept, FileOf("Backup", partition), error)) {
        FileError(error);
        return false;
    }
    SPDLOG_CRITICAL("{}[BackupCali] {} part erased, the copy in CaliData is written back", Who(), partition);
    return true;
}

void CaliBackup::FileError(const std::string& reason) {
    SPDLOG_CRITICAL("{}[cali] {}", Who(), reason);
    Support::PrintLine("[cali] " + reason);
    // The result of Fail is dropped because the callers return their own failure; the call is made
    // for the error it leaves in _cmd.
    static_cast<void>(_cmd.Fail(Errors::PCK_ERR_FILE, "BackupCali", reason));
}

bool CaliBackup::CreateFolders(const Mode& mode) {
    // Reads go to the mode's folder; kept copies always go to CaliData.
    for (const char* folder : {mode.folder, "CaliData"}) {
        const fs::path directory = Support::PathFromText(_plan.settings.workDir) / folder;
        try {
            // An existing directory is no error. In the CaliData mode both names are the same, so
            // the second pass finds the work done.
            fs::create_directories(directory);
        } catch (const fs::filesystem_error& e) {
            Support::PrintErrorLine(std::string("Exception caught: ") + e.what());
            SPDLOG_CRITICAL("{}{} {} create_directories fail", Who(), mode.tag, Support::TextFromPath(directory));
            return false;
        }
    }
    return true;
}

bool CaliBackup::FindEarlierBackup(bool& found) {
    const fs::path path = FileOf("Backup", "calibration");
    const SavedCalibration saved = CheckSavedCalibration(path, _plan.caliSize);
    // Ends the backup before the device is read, so the file that could not be opened is not
    // replaced.
    if (saved == SavedCalibration::Unreadable) {
        SPDLOG_CRITICAL("{}[BackupCali] open {} fail.", Who(), Support::TextFromPath(path));
        return false;
    }
    // A wrong size does not stop the backup: found becomes false and a complete read takes the
    // file's place.
    if (saved == SavedCalibration::WrongSize) SPDLOG_CRITICAL("{}[BackupCali] backup file size error", Who());
    found = saved == SavedCalibration::Valid;
    return true;
}

bool CaliBackup::BackupFactory(BurnFileItem& item, const Mode& mode) {
    const ReadOutcome outcome = ReadPartition("factory", _plan.factorySize, mode, item);
    if (outcome == ReadOutcome::Done) return EndRead(item) && KeepCopy(mode, "factory");
    // ReadPartition turns an erased factory into Done, so what is left here is Failed. NotStarted
    // goes on below, and without an end request since no read is open.
    if (outcome != ReadOutcome::NotStarted) return false;
    // A device without a factory partition has nothing to save there.
    const bool noFactory = _values.devNoFactory;
    if (mode.writtenBack) SPDLOG_INFO("BackupCali _isDevNoFactory:{}", noFactory);
    return noFactory;
}

bool CaliBackup::EndRead(BurnFileItem& item) {
    Report(MSG_READ_END, 0, item.name);
    return _cmd.EndRead(TimeoutMs(Wait::EndedBackup)).ok;
}

bool CaliBackup::KeepCopy(const Mode& mode, const char* partition) {
    // The CaliData mode has already read into the target folder, so there is nothing to copy.
    if (!mode.writtenBack || !_plan.settings.saveCali) return true;
    const fs::path target = FileOf("CaliData", partition);
    std::error_code ec;
    // An existing copy is kept unless overwriteCaliFile is set, and that counts as success.
    if (fs::exists(target, ec) && !_plan.settings.overwriteCaliFile) {
        SPDLOG_CRITICAL("{}[BackupCali] {}.bin already exists!", Who(), partition);
        return true;
    }
    // The kept copy is replaced whole or not at all.
    std::string error;
    if (Support::CopyFileReplacing(FileOf("Backup", partition), target, error)) return true;
    SPDLOG_CRITICAL("{}Error opening files!", Who());
    FileError(error);
    return false;
}

fs::path CaliBackup::FileOf(const char* folder, const char* partition) const {
    return CaliFilePath(_plan.settings.workDir, folder, _cmd.Uid(), partition);
}

// Callers must give up when this is true, as the cancel error is already set by then.
bool CaliBackup::StopRequested() {
    if (!_stop) return false;
    static_cast<void>(_cmd.Fail(Errors::PCK_ERR_CANCEL, "Stop"));
    return true;
}

void CaliBackup::Mark(int field, const char* text) {
    UpdateUidLog(_plan.settings.workDir, field, text, static_cast<uint32_t>(_port));
}

void CaliBackup::Report(unsigned type, uint64_t value, std::string text) {
    if (_observer) _observer->OnProgress(static_cast<unsigned>(_port), {type, value, std::move(text)});
}

std::string CaliBackup::Who() const { return CaliLogPrefix(static_cast<uint32_t>(_port), _cmd.Uid()); }

}  // namespace Burn
