// The downloader: partition-table handling, baud change, erases, partition
// and file-system writes and reads, SSP, and the end of the device's run.
#include "device.h"

#include <algorithm>

#include "le_bytes.h"

namespace Sim {

Device::Reply Device::HandleDownloader(uint16_t code, const uint8_t* payload, uint16_t len) {
    switch (code) {
    case 0x01:
        return len == kPartitionFormSize ? StartPartitionWrite(payload, len, false) : StartRamDownload(payload, len);
    case 0x02: return WriteData(payload, len, false);
    case 0x03: return len == 0 ? EndWrite(false) : Code(kInvalidSize);
    case 0x30: return StartPartitionWrite(payload, len, true);
    case 0x31: return WriteData(payload, len, true);
    case 0x32: return len == 0 ? EndWrite(true) : Code(kInvalidSize);
    case 0x20: return StartRead(payload, len, false);
    case 0x21: return ReadChunk(payload, len, false);
    case 0x22: return len == 0 ? EndRead(false) : Code(kInvalidSize);
    case 0x33: return StartRead(payload, len, true);
    case 0x34: return ReadChunk(payload, len, true);
    case 0x35: return len == 0 ? EndRead(true) : Code(kInvalidSize);
    case 0x0A: return Erase(payload, len);
    case 0x36: return Ssp(payload, len);
    case 0x08:
        if (len != 4 || Le32(payload) == 0) return Code(kInvalidSize);
        // Acknowledged at the old rate; the port switches afterwards.
        _pendingBaud = Le32(payload);
        _summary.AddBaud(*_pendingBaud);
        return Code(kAck);
    case 0x09:
        if (len != 0) return Code(kInvalidSize);
        _flash.EraseAll();
        _flash.PersistAll();
        _summary.AddErase("*");
        return Code(kAck);
    case 0x0E:
        _summary.Count("ptableUpdates");
        return len == 0 ? Code(kAck) : Code(kInvalidSize);
    case 0x0F:
        _summary.Count("ptableChecks");
        return len == 0 ? Code(_options.ptableAnswer) : Code(kInvalidSize);
    case 0x12:
        if (len != 4) return Code(kInvalidSize);
        return Reply{kUidReply, reinterpret_cast<const uint8_t*>(_options.uid.data()),
                     static_cast<uint16_t>(std::min<size_t>(_options.uid.size(), 0xFFFF))};
    case 0x10:
    case 0x13:
        if (len != 4) return Code(kInvalidSize);
        _summary.Count(code == 0x10 ? "resets" : "sysOffs");
        // The device restarts into its boot ROM.
        _nextStage = Stage::Rom;
        return Code(kAck);
    case 0x11:
        _summary.Count("powerOffs");
        return len == 0 ? Code(kAck) : Code(kInvalidSize);
    case 0x37:
        _summary.Count("endProcess");
        return len == 0 ? Code(kAck) : Code(kInvalidSize);
    case 0x04:
    case 0x05: return len == 0 ? Code(kAck) : Code(kInvalidSize);
    default: return Code(kInvalidSize);
    }
}

}  // namespace Sim
