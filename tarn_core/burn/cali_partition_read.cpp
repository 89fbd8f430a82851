// SPDX-License-Identifier: Apache-2.0
// Reading one partition ("calibration" or "factory") of the device into its
// file, a chunk per request. The data goes to a ".part" file that takes the
// file's place only when the read is complete and on the disk, so a failed
// or erased read never leaves a partial image where the write-back would
// pick it up, and an earlier backup stays as it was.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "burn/burn_steps.h"
#include "burn/cali_backup.h"
#include "burn/cali_files.h"
#include "burn/size_refusal.h"
#include "protocol/cmd_codes.h"
#include "support/byte_order.h"
#include "support/path_text.h"

namespace fs = std::filesystem;

namespace Burn {
namespace {

constexpr size_t kErasedProbe = 16;

// Erased flash reads as 0xFF.
bool IsErased(const uint8_t* data, size_t length) {
    return std::all_of(data, data + length, [](uint8_t b) { return b == 0xFF; });
}

void DropPartial(Support::OutFile& out, const fs::path& partial) {
    static_cast<void>(out.Close());
    std::error_code ec;
    fs::remove(partial, ec);
}

}  // namespace

CaliBackup::ReadOutcome CaliBackup::ReadPartition(const char* partition, uint64_t expectedSize, const Mode& mode,
                                                  BurnFileItem& item) {
    const bool calibration = std::strcmp(partition, "calibration") == 0;
    const fs::path target = FileOf(mode.folder, partition);
    fs::path partial = target;
    partial += ".part";
    Support::OutFile out;
    errno = 0;
    if (!out.Create(partial)) {
        const int error = errno;
        SPDLOG_CRITICAL("{}{} {}open {} to save dump data fail.", Who(), mode.tag, PortNote(calibration, mode),
                        Support::TextFromPath(partial));
        FileError("cannot write " + Support::TextFromPath(partial) + ": " + std::strerror(error != 0 ? error : EIO));
        return ReadOutcome::Failed;
    }
    uint64_t size = 0;
    ReadOutcome outcome = StartRead(partition, expectedSize, mode, size);
    if (outcome == ReadOutcome::Done) {
        Report(MSG_READ_START, 0, item.name);
        outcome = ReadChunks(out, partial, partition, size, mode);
    }
    // A factory partition that reads erased is worth less than a saved copy
    // of it; without one, the erased image is what the device holds.
    if (outcome == ReadOutcome::Erased && !calibration) {
        if (mode.writtenBack && RestoreKeptCopy(partition, expectedSize)) {
            DropPartial(out, partial);
            return ReadOutcome::Done;
        }
        outcome = ReadOutcome::Done;
    }
    if (outcome == ReadOutcome::Done && CommitPartial(out, partial, target, calibration, mode)) {
        if (calibration) Mark(kUidFieldBackupFile, "ok");
        return ReadOutcome::Done;
    }
    DropPartial(out, partial);
    return outcome == ReadOutcome::Done ? ReadOutcome::Failed : outcome;
}

bool CaliBackup::CommitPartial(Support::OutFile& out, const fs::path& partial, const fs::path& target, bool calibration,
                               const Mode& mode) {
    errno = 0;
    if (!out.Sync() || !out.Close()) {
        LogWriteFailure(calibration, mode, partial);
        return false;
    }
    std::error_code ec;
    fs::rename(partial, target, ec);
    if (!ec) return true;
    SPDLOG_CRITICAL("{}{} rename {} to {} fail: {}", Who(), mode.tag, Support::TextFromPath(partial),
                    Support::TextFromPath(target), ec.message());
    FileError("cannot write " + Support::TextFromPath(target) + ": " + ec.message());
    return false;
}

CaliBackup::ReadOutcome CaliBackup::StartRead(const char* partition, uint64_t expectedSize, const Mode& mode,
                                              uint64_t& size) {
    const bool factory = std::strcmp(partition, "factory") == 0;
    const RequestResult started = _cmd.StartBackup(partition, TimeoutMs(Wait::StartBackup));
    if (factory) _values.devNoFactory = started.code == Package::PCK_REP_NO_PARTITION;
    if (!started) {
        SPDLOG_CRITICAL("{}{} invalid partition size to dump.", Who(), mode.tag);
        return ReadOutcome::NotStarted;
    }
    // The reply gives the device's size of the partition: for calibration a
    // u64 when it is 8 bytes long, otherwise (and always for factory) a u32.
    const bool calibration = std::strcmp(partition, "calibration") == 0;
    const uint32_t reply = started.code;
    const bool sized = (reply == Package::PCK_REP_DATA || reply == Package::PCK_REP_DATA_ALT) && _cmd.RecvLen() >= 4;
    if (sized) {
        size = calibration && _cmd.RecvLen() == 8 ? Support::GetLe64(_cmd.RecvBuffer())
                                                  : Support::GetLe32(_cmd.RecvBuffer());
    }
    if (sized && size == expectedSize) return ReadOutcome::Done;
    if (calibration) {
        SPDLOG_CRITICAL("{}{} Calibration Part Size Inconsistency!!", Who(), mode.tag);
    } else {
        SPDLOG_CRITICAL("{}factory Part Size Inconsistency!! ", Who());
    }
    RefusePartitionSize(_cmd, "BackupCali", partition, sized ? std::optional<uint64_t>(size) : std::nullopt,
                        expectedSize);
    return ReadOutcome::Failed;
}

CaliBackup::ReadOutcome CaliBackup::ReadChunks(Support::OutFile& out, const fs::path& path, const char* partition,
                                               uint64_t size, const Mode& mode) {
    const bool calibration = std::strcmp(partition, "calibration") == 0;
    const uint32_t timeout = TimeoutMs(Wait::MidstBackup);
    const uint32_t chunk = _plan.ChunkSize(EntryType::Code);
    uint64_t remaining = size;
    bool erased = true;
    PercentSteps percent;
    while (remaining > 0 && !_stop) {
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(remaining, chunk));
        // A chunk length of 0 would ask for nothing for ever.
        if (length == 0 || !_cmd.ReadData(length, timeout, size - remaining)) break;
        if (_cmd.RecvLen() != length) {
            SPDLOG_CRITICAL("{}{} To dump {}, but {} recved.", Who(), mode.tag, length, _cmd.RecvLen());
            RefuseReadLength(_cmd, "BackupCali", partition, length, _cmd.RecvLen(), size - remaining);
            break;
        }
        if (calibration && remaining == size && IsErased(_cmd.RecvBuffer(), std::min<size_t>(length, kErasedProbe)))
            return ReadOutcome::Erased;
        // Factory only: calibration counts as erased by its first bytes.
        if (!calibration) erased = erased && IsErased(_cmd.RecvBuffer(), length);
        errno = 0;
        if (!out.Write(_cmd.RecvBuffer(), length)) {
            LogWriteFailure(calibration, mode, path);
            break;
        }
        remaining -= length;
        if (const auto step = percent.Next(size - remaining, size)) Report(MSG_READ_PERCENT, *step);
    }
    if (remaining > 0 && calibration && !mode.writtenBack) {
        SPDLOG_ERROR("[BackupCaliPartNoChange] backup doesn't finish,  left_size > 0 ");
    } else if (remaining > 0) {
        SPDLOG_CRITICAL("{}{} backup doesn't finish,  left_size > 0 ", Who(), mode.tag);
    }
    // A stop shows as 258 however far the read got.
    if (StopRequested() || remaining > 0) return ReadOutcome::Failed;
    return erased && !calibration ? ReadOutcome::Erased : ReadOutcome::Done;
}

// The written-back calibration names the port once more in its open and
// write failures.
std::string CaliBackup::PortNote(bool calibration, const Mode& mode) const {
    return calibration && mode.writtenBack ? "COM" + std::to_string(_port) + " " : "";
}

// errno holds the reason of the failed write.
void CaliBackup::LogWriteFailure(bool calibration, const Mode& mode, const fs::path& path) {
    const int error = errno != 0 ? errno : EIO;
    if (calibration) {
        SPDLOG_CRITICAL("{}{} {}fwrite backup file fail.", Who(), mode.tag, PortNote(calibration, mode));
    } else {
        SPDLOG_CRITICAL("{}{} fwrite backup file(factory.bin) fail.", Who(), mode.tag);
    }
    FileError("cannot write " + Support::TextFromPath(path) + ": " + std::strerror(error));
}

}  // namespace Burn
