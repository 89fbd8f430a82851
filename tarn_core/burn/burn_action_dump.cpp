// SPDX-License-Identifier: Apache-2.0
// "DumpFlash": the partitions selected for read-back are read out of the
// device, one chunk per request, straight into their files.
#include <fmt/compile.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>

#include "burn/burn_action.h"
#include "burn/size_refusal.h"
#include "protocol/cmd_codes.h"
#include "support/byte_order.h"
#include "support/path_text.h"

namespace fs = std::filesystem;

namespace Burn {
// Reads the plan's read-back entries out of the device into files, one entry after another.
// DumpOne opens the file, sends the start request, lets ReadChunks fetch the data and closes with
// EndReadBack. ReadChunks knows nothing of files: it passes each chunk to a sink, which here
// writes it and reports progress. Whether an entry is read as a file system is decided once in
// DumpOne and must stay the same for its start, read and end requests.
void BurnAction::SetDumpDirPerPort(bool perPort) { _dump_dir_per_port = perPort; }

bool BurnAction::DumpFlash(BurnFileItem& item) {
    SPDLOG_INFO("BurnAction::DumpFlash");
    const std::vector<BurnFileItem>& entries = _plan->readBack;
    // Tested before the erase setting, so a plan that erases everything still passes this step
    // when it has nothing to read back.
    if (entries.empty()) return true;
    if (_plan->settings.eraseAll) {
        SPDLOG_ERROR("[DumpFlash] ALREADY CHOOSE ERASE ALL ,CAN NOT DUMP!!");
        return false;
    }
    for (const BurnFileItem& entry : entries) {
        // The first entry that fails ends the step; files of earlier entries stay on the disk.
        if (!DumpOne(entry, item)) return false;
    }
    return true;
}

bool BurnAction::DumpOne(const BurnFileItem& entry, BurnFileItem& item) {
    if (StopRequested()) return false;
    // The entry's path alone selects the file system commands, so renaming the output changes
    // which requests are sent.
    const bool file_system = entry.path.find("dump_FS") != std::string::npos;
    fs::path path = Support::PathFromText(entry.path);
    // Jobs of several ports read the same partitions: each port gets a folder.
    if (_dump_dir_per_port) path = path.parent_path() / ("COM" + std::to_string(_port)) / path.filename();
    std::error_code ec;
    // The error is not looked at here, because a folder that could not be made shows up as a
    // failed open just below.
    if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
    // Opened before the device is asked for anything, so an unusable path costs no request. An
    // existing file is emptied at this point, even if the read fails later.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        SPDLOG_ERROR("[DumpFlash] {} can't open!", Support::TextFromPath(path));
        return false;
    }
    const uint32_t start_timeout = TimeoutMs(Wait::StartDump);
    const bool started =
        (file_system ? _cmd.StartDumpFS(entry.part_id, start_timeout) : _cmd.StartBackup(entry.part_id, start_timeout))
            .ok;
    if (!started) {
        out.close();
        SPDLOG_ERROR(file_system ? "[DumpFlash] StartFSBackup cmd failed. part_id: {} "
                                 : "[DumpFlash] StartBackup cmd failed. part_id: {} ",
                     entry.part_id);
        return false;
    }
    const uint64_t size = entry.length;
    ReportItem(MSG_READ_START, entry);
    uint64_t total = 0;
    PercentSteps percent;
    const uint64_t read = ReadChunks("DumpFlash", entry.part_id, file_system, size, _plan->ChunkSize(entry.type),
                                     TimeoutMs(Wait::MidstDump), [&](const uint8_t* data, uint32_t length) {
                                         // A failed write answers false, which ends the read and
                                         // leaves the count short of size.
                                         if (!out.write(reinterpret_cast<const char*>(data), length)) return false;
                                         total += length;
                                         if (const auto step = percent.Next(total, size)) {
                                             Report(MSG_READ_PERCENT, *step);
                                         }
                                         return true;
                                     });
    out.close();
    // One test covers a stop, a failed request, a chunk of the wrong length and a failed write,
    // since each makes ReadChunks return early.
    if (read < size) {
        SPDLOG_ERROR("[DumpFlash] dump doesn't finish,  left_size > 0 ");
        return false;
    }
    if (StopRequested()) return false;
    ReportItem(MSG_READ_END, item);
    return EndReadBack(file_system, Wait::EndedDump);
}

// The total counts only chunks the sink accepted, so a caller detects failure by comparing it with
// size. For size 0x2800 and maxLen 0x1000 the requests are 0x1000, 0x1000 and 0x800.
uint64_t BurnAction::ReadChunks(const char* step, const std::string& partId, bool fileSystem, uint64_t size,
                                uint32_t maxLen, uint32_t timeout, const ChunkSink& sink) {
    uint64_t total = 0;
    while (total < size && !_stop) {
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(size - total, maxLen));
        // The length is 0 only when maxLen is 0; without this exit the loop would never advance.
        if (length == 0) break;
        bool received;
        if (fileSystem) {
            uint8_t payload[4];
            // The file system request carries just the length; the total appears only in its
            // detail text, whereas ReadData is given the total as well.
            Support::PutLe32(payload, length);
            received = _cmd.Exchange("Read", Package::PCK_CMD_READ_FS, payload, sizeof payload, timeout,
                                     fmt::format(FMT_COMPILE("{} bytes, total 0x{:08X}"), length, total))
                           .ok;
        } else {
            received = _cmd.ReadData(length, timeout, total).ok;
        }
        if (!received) break;
        // A chunk of another length is neither passed to the sink nor counted, so the file never
        // receives bytes out of place.
        if (_cmd.RecvLen() != length) {
            RefuseReadLength(_cmd, step, partId, length, _cmd.RecvLen(), total);
            break;
        }
        if (!sink(_cmd.RecvBuffer(), length)) break;
        total += length;
    }
    return total;
}

bool BurnAction::EndReadBack(bool fileSystem, Wait wait) {
    // The end code has to match the kind of read that was started.
    const uint16_t end_code = fileSystem ? Package::PCK_CMD_END_READ_FS : Package::PCK_CMD_END_READ;
    return _cmd.Exchange("End read", end_code, nullptr, 0, TimeoutMs(wait)).ok;
}

}  // namespace Burn
