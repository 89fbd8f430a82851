// SPDX-License-Identifier: Apache-2.0
// The read-back verify: a partition just written is read back and its
// CRC-32 compared with the image's, so that a device that acknowledges
// writes it never stored is not called good.
#include <spdlog/spdlog.h>

#include "burn/burn_action.h"
#include "support/console.h"
#include "support/crc32.h"
#include "support/error_code.h"

namespace Burn {

bool BurnAction::VerifyPartition(const BurnFileItem& item, bool fileSystem, uint32_t imageCrc) {
    if (StopRequested()) return false;
    const uint32_t start_timeout = TimeoutMs(Wait::StartDump);
    const bool started = (fileSystem ? _cmd.StartDumpFS(item.part_id, start_timeout)
                                     : _cmd.StartBackup(item.part_id, start_timeout))
                             .ok;
    if (!started) {
        SPDLOG_ERROR("[COM {}] [Verify] reading partition {} back could not start", _port, item.part_id);
        return false;
    }
    uint32_t crc = 0;
    const uint64_t read = ReadChunks("Verify", item.part_id, fileSystem, item.size, _plan->ChunkSize(item.type),
                                     TimeoutMs(Wait::MidstDump), [&crc](const uint8_t* data, uint32_t length) {
                                         crc = Support::Crc32(crc, data, length);
                                         return true;
                                     });
    if (read < item.size) {
        SPDLOG_ERROR("[COM {}] [Verify] partition {}: {} of {} bytes read back", _port, item.part_id, read, item.size);
        return false;
    }
    if (!EndReadBack(fileSystem, Wait::EndedDump)) return false;
    if (crc == imageCrc) {
        // Only a verify of the whole job counts: the identity partition read
        // back alone does not make a pass a verified one.
        if (_verify) ++_verified_partitions;
        SPDLOG_INFO("[COM {}] [Verify] partition {} reads back as written ({} bytes, CRC-32 {:08x})", _port,
                    item.part_id, item.size, crc);
        return true;
    }
    const std::string text =
        fmt::format("[COM {}] VERIFY FAIL: partition {} reads back with CRC-32 {:08x}, the image has {:08x}", _port,
                    item.part_id, crc, imageCrc);
    SPDLOG_ERROR("{}", text);
    Support::PrintLine(text);
    static_cast<void>(_cmd.Fail(Errors::PCK_ERR_VERIFY, "Verify", "partition " + item.part_id));
    return false;
}

}  // namespace Burn
