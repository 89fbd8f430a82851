// Reading one partition ("calibration" or "factory") of the device into its
// file, a chunk per request. The data goes to a ".part" file that takes the
// file's place only when the read is complete, so a failed or erased read
// never leaves a partial image where the write-back would pick it up, and
// an earlier backup stays as it was.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "burn/cali_backup.h"
#include "burn/cali_files.h"
#include "protocol/cmd_codes.h"
#include "setting/burn_setting.h"
#include "support/byte_order.h"

namespace fs = std::filesystem;

namespace Burn {
namespace {

constexpr size_t kErasedProbe = 16;

// Erased flash reads as 0xFF.
bool IsErased(const uint8_t* data, uint32_t length) {
    return std::all_of(data, data + std::min<size_t>(length, kErasedProbe), [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

CaliBackup::ReadOutcome CaliBackup::ReadPartition(const char* partition, uint64_t expectedSize, const Mode& mode,
                                                  BurnFileItem& item) {
    const bool calibration = std::strcmp(partition, "calibration") == 0;
    const fs::path target = FileOf(mode.folder, partition);
    fs::path partial = target;
    partial += ".part";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) {
        SPDLOG_CRITICAL("{}{} {}open {} to save dump data fail.", Who(), mode.tag, PortNote(calibration, mode),
                        partial.string());
        return ReadOutcome::Failed;
    }
    uint64_t size = 0;
    ReadOutcome outcome = StartRead(partition, expectedSize, mode, size);
    if (outcome == ReadOutcome::Done) {
        Report(MSG_READ_START, reinterpret_cast<uintptr_t>(&item));
        outcome = ReadChunks(out, calibration, size, mode);
    }
    out.close();
    if (outcome == ReadOutcome::Done && out.fail()) {
        LogWriteFailure(calibration, mode);
        outcome = ReadOutcome::Failed;
    }
    std::error_code ec;
    if (outcome == ReadOutcome::Done) {
        fs::rename(partial, target, ec);
        if (!ec) {
            if (calibration) Mark(kUidFieldBackupFile, "ok");
            return outcome;
        }
        SPDLOG_CRITICAL("{}{} rename {} to {} fail: {}", Who(), mode.tag, partial.string(), target.string(),
                        ec.message());
        outcome = ReadOutcome::Failed;
    }
    fs::remove(partial, ec);
    return outcome;
}

CaliBackup::ReadOutcome CaliBackup::StartRead(const char* partition, uint64_t expectedSize, const Mode& mode,
                                              uint64_t& size) {
    if (!_cmd.StartBackup(partition, BURNSETTING.GetTimeOutMs("StartBackup"))) {
        SPDLOG_CRITICAL("{}{} invalid partition size to dump.", Who(), mode.tag);
        return ReadOutcome::NotStarted;
    }
    // The reply gives the device's size of the partition: for calibration a
    // u64 when it is 8 bytes long, otherwise (and always for factory) a u32.
    const bool calibration = std::strcmp(partition, "calibration") == 0;
    const uint32_t reply = _cmd.LastOprCode();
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
    return ReadOutcome::Failed;
}

CaliBackup::ReadOutcome CaliBackup::ReadChunks(std::ofstream& out, bool calibration, uint64_t size, const Mode& mode) {
    const uint32_t timeout = BURNSETTING.GetTimeOutMs("MidstBackup");
    const uint32_t chunk = BURNSETTING.GetMaxPkgLen("CODE");
    uint64_t remaining = size;
    while (remaining > 0 && !_stop) {
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(remaining, chunk));
        // A chunk length of 0 would ask for nothing for ever.
        if (length == 0 || !_cmd.ReadData(length, timeout, size - remaining)) break;
        if (_cmd.RecvLen() != length) {
            SPDLOG_CRITICAL("{}{} To dump {}, but {} recved.", Who(), mode.tag, length, _cmd.RecvLen());
            break;
        }
        if (calibration && remaining == size && IsErased(_cmd.RecvBuffer(), length)) return ReadOutcome::Erased;
        if (!out.write(reinterpret_cast<const char*>(_cmd.RecvBuffer()), length)) {
            LogWriteFailure(calibration, mode);
            break;
        }
        remaining -= length;
        Report(MSG_READ_PERCENT, (size - remaining) * 100 / size);
    }
    if (remaining > 0 && calibration && !mode.writtenBack) {
        SPDLOG_ERROR("[BackupCaliPartNoChange] backup doesn't finish,  left_size > 0 ");
    } else if (remaining > 0) {
        SPDLOG_CRITICAL("{}{} backup doesn't finish,  left_size > 0 ", Who(), mode.tag);
    }
    // A stop shows as 258 however far the read got.
    if (StopRequested() || remaining > 0) return ReadOutcome::Failed;
    return ReadOutcome::Done;
}

// The written-back calibration names the port once more in its open and
// write failures.
std::string CaliBackup::PortNote(bool calibration, const Mode& mode) const {
    return calibration && mode.writtenBack ? "COM" + std::to_string(_port) + " " : "";
}

void CaliBackup::LogWriteFailure(bool calibration, const Mode& mode) const {
    if (calibration) {
        SPDLOG_CRITICAL("{}{} {}fwrite backup file fail.", Who(), mode.tag, PortNote(calibration, mode));
    } else {
        SPDLOG_CRITICAL("{}{} fwrite backup file(factory.bin) fail.", Who(), mode.tag);
    }
}

}  // namespace Burn
