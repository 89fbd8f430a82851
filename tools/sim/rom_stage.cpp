// The boot ROM: loads the downloader into RAM by address and launches it.
// Handshake and connect are answered by the device for both stages.
#include "device.h"

namespace Sim {

Device::Reply Device::HandleRom(uint16_t code, const uint8_t* payload, uint16_t len) {
    switch (code) {
    case 0x01: return StartRamDownload(payload, len);
    case 0x02: return WriteData(payload, len, false);
    case 0x03: return len == 0 ? EndWrite(false) : Code(kInvalidSize);
    case 0x04:
        if (len != 0) return Code(kInvalidSize);
        _summary.Count("launches");
        // The acknowledgement still goes out with the ROM's checksum.
        _nextStage = Stage::Downloader;
        return Code(kAck);
    case 0x05:
        _summary.Count("patchLaunches");
        return len == 0 ? Code(kAck) : Code(kInvalidSize);
    default: return Code(kInvalidSize);
    }
}

}  // namespace Sim
