// SPDX-License-Identifier: Apache-2.0
// The downloader: partition-table handling, baud change, erases, partition
// and file-system writes and reads, SSP, and the end of the device's run.
#include <algorithm>

#include "device.h"
#include "protocol/partition_form.h"
#include "support/byte_order.h"

namespace Sim {

// Answers one downloader request: the switch picks the case by code, most cases check the payload
// length, and the result is a Reply for the caller to send. Burn, backup and dump requests go to
// the session methods, where the last argument separates the file-system variant from the plain
// one. Work that has to wait for the acknowledgement is only noted here, in _pendingBaud and
// _nextStage.
Device::Reply Device::HandleDownloader(uint16_t code, const uint8_t* payload, uint16_t len) {
    switch (code) {
        case Package::PCK_CMD_START_BURN:
            // One code opens two kinds of write. A payload of exactly kPartitionFormSize bytes
            // names a partition; every other length goes to StartRamDownload, which has to judge
            // it.
            return len == Package::kPartitionFormSize ? StartPartitionWrite(payload, len, false)
                                                      : StartRamDownload(payload, len);
        case Package::PCK_CMD_MIDST_BURN: return WriteData(payload, len, false);
        // A stray payload is refused before EndWrite runs, so the request does not end the
        // session.
        case Package::PCK_CMD_END_BURN: return len == 0 ? EndWrite(false) : Code(Package::PCK_REP_INVALID_SIZE);
        case Package::PCK_CMD_START_BURN_FS: return StartPartitionWrite(payload, len, true);
        case Package::PCK_CMD_MIDST_BURN_FS: return WriteData(payload, len, true);
        case Package::PCK_CMD_END_BURN_FS: return len == 0 ? EndWrite(true) : Code(Package::PCK_REP_INVALID_SIZE);
        case Package::PCK_CMD_START_BACKUP: return StartRead(payload, len, false);
        case Package::PCK_CMD_READ: return ReadChunk(payload, len, false);
        case Package::PCK_CMD_END_READ: return len == 0 ? EndRead(false) : Code(Package::PCK_REP_INVALID_SIZE);
        case Package::PCK_CMD_START_DUMP_FS: return StartRead(payload, len, true);
        case Package::PCK_CMD_READ_FS: return ReadChunk(payload, len, true);
        case Package::PCK_CMD_END_READ_FS: return len == 0 ? EndRead(true) : Code(Package::PCK_REP_INVALID_SIZE);
        case Package::PCK_CMD_ERASE_PART: return Erase(payload, len);
        case Package::PCK_CMD_SSP: return Ssp(payload, len);
        case Package::PCK_CMD_CHANGE_BAUD:
            // The length test comes first so that GetLe32 has four bytes to read. Bytes 00 C2 01
            // 00 give 0x1C200, which is 115200; a rate of zero is refused.
            if (len != 4 || Support::GetLe32(payload) == 0) return Code(Package::PCK_REP_INVALID_SIZE);
            // Acknowledged at the old rate; the port switches afterwards.
            _pendingBaud = Support::GetLe32(payload);
            _summary.AddBaud(*_pendingBaud);
            return Code(Package::PCK_REP_ACK);
        case Package::PCK_CMD_ERASE:
            if (len != 0) return Code(Package::PCK_REP_INVALID_SIZE);
            _flash.EraseAll();
            // EraseAll changes memory only, so the files need this second step to match.
            _flash.PersistAll();
            _summary.AddErase("*");
            return Code(Package::PCK_REP_ACK);
        case Package::PCK_CMD_UPDATE_PTABLE:
            // Counted before the length check, so a refused request counts too, unlike a reset
            // below.
            _summary.Count("ptableUpdates");
            return len == 0 ? Code(Package::PCK_REP_ACK) : Code(Package::PCK_REP_INVALID_SIZE);
        case Package::PCK_CMD_CHECK_PTABLE:
            _summary.Count("ptableChecks");
            return len == 0 ? Code(_options.ptableAnswer) : Code(Package::PCK_REP_INVALID_SIZE);
        case Package::PCK_CMD_READ_UID:
            if (len != 4) return Code(Package::PCK_REP_INVALID_SIZE);
            // The reply borrows the text inside _options, which must stay unchanged until it is
            // sent. The cap keeps the 16-bit length from wrapping: 65536 characters would become
            // 0.
            return Reply{Package::PCK_REP_UID, reinterpret_cast<const uint8_t*>(_options.uid.data()),
                         static_cast<uint16_t>(std::min<size_t>(_options.uid.size(), 0xFFFF))};
        case Package::PCK_CMD_RESET:
        case Package::PCK_CMD_SYSOFF:
            if (len != 4) return Code(Package::PCK_REP_INVALID_SIZE);
            _summary.Count(code == Package::PCK_CMD_RESET ? "resets" : "sysOffs");
            // The device restarts into its boot ROM.
            _nextStage = Stage::Rom;
            return Code(Package::PCK_REP_ACK);
        case Package::PCK_CMD_POWER_OFF:
            _summary.Count("powerOffs");
            return len == 0 ? Code(Package::PCK_REP_ACK) : Code(Package::PCK_REP_INVALID_SIZE);
        case Package::PCK_CMD_END_PROCESS:
            _summary.Count("endProcess");
            return len == 0 ? Code(Package::PCK_REP_ACK) : Code(Package::PCK_REP_INVALID_SIZE);
        case Package::PCK_CMD_LAUNCH_MDL:
        case Package::PCK_CMD_LAUNCH_PATCH:
            return len == 0 ? Code(Package::PCK_REP_ACK) : Code(Package::PCK_REP_INVALID_SIZE);
        // An unknown code gets the same reply as a wrong length.
        default: return Code(Package::PCK_REP_INVALID_SIZE);
    }
}

}  // namespace Sim
