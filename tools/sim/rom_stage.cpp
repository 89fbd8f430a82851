// SPDX-License-Identifier: Apache-2.0
// The boot ROM: loads the downloader into RAM by address and launches it.
// Handshake and connect are answered by the device for both stages.
#include "device.h"

namespace Sim {

Device::Reply Device::HandleRom(uint16_t code, const uint8_t* payload, uint16_t len) {
    switch (code) {
        case Package::PCK_CMD_START_BURN: return StartRamDownload(payload, len);
        case Package::PCK_CMD_MIDST_BURN: return WriteData(payload, len, false);
        case Package::PCK_CMD_END_BURN: return len == 0 ? EndWrite(false) : Code(Package::PCK_REP_INVALID_SIZE);
        case Package::PCK_CMD_LAUNCH_MDL:
            if (len != 0) return Code(Package::PCK_REP_INVALID_SIZE);
            _summary.Count("launches");
            // The acknowledgement still goes out with the ROM's checksum.
            _nextStage = Stage::Downloader;
            return Code(Package::PCK_REP_ACK);
        case Package::PCK_CMD_LAUNCH_PATCH:
            _summary.Count("patchLaunches");
            return len == 0 ? Code(Package::PCK_REP_ACK) : Code(Package::PCK_REP_INVALID_SIZE);
        default: return Code(Package::PCK_REP_INVALID_SIZE);
    }
}

}  // namespace Sim
