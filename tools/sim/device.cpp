// Request intake and reply output of the simulated device, and the transfers
// both stages share.
#include "device.h"

#include <spdlog/spdlog.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "le_bytes.h"

namespace Sim {
namespace {

constexpr uint8_t kHandshakeByte = 0x7E;
constexpr uint8_t kFrameStart = 0x9F;
constexpr size_t kPartitionIdUnits = 36;
constexpr size_t kSspRecordSize = 52;

// The mid-transfer requests: the summary is rewritten only when a transfer
// starts or ends, so streaming stays fast.
bool IsDataRequest(uint16_t code) { return code == 0x02 || code == 0x31 || code == 0x21 || code == 0x34; }

// A NUL-terminated text inside a fixed field.
std::string FieldText(const uint8_t* p, size_t size) {
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
}

}  // namespace

Device::Device(const Options& options, Flash& flash, Summary& summary, Writer write, Pause pause)
    : _options(options), _flash(flash), _summary(summary), _write(std::move(write)), _pause(std::move(pause)),
      _sendBuffer(Package::kFrameBufferSize) {
    EnterStage(options.startInDownloader ? Stage::Downloader : Stage::Rom);
}

const char* Device::StageName(Stage stage) { return stage == Stage::Rom ? "rom" : "downloader"; }

std::optional<uint32_t> Device::TakeBaudChange() {
    auto baud = _pendingBaud;
    _pendingBaud.reset();
    return baud;
}

void Device::EnterStage(Stage stage) {
    _stage = stage;
    _writeSession.reset();
    _readSession.reset();
    std::lock_guard<std::mutex> lock(_context._mutex);
    _context.Reset();
    // The boot ROM checks frames with CRC-16, the downloader with the sum.
    _context._checksumMode = stage == Stage::Rom ? 0 : 1;
}

void Device::Feed(const uint8_t* data, size_t size) {
    _summary.AddBytesReceived(size);
    size_t pos = 0;
    while (pos < size) {
        if (_context._state == 0) {
            // Between frames: 7E 7E 7E is the unframed handshake; anything
            // else up to a frame start is line noise.
            const uint8_t* start = static_cast<const uint8_t*>(std::memchr(data + pos, kFrameStart, size - pos));
            size_t idleEnd = start ? static_cast<size_t>(start - data) : size;
            for (; pos < idleEnd; ++pos) {
                _handshakeBytes = data[pos] == kHandshakeByte ? _handshakeBytes + 1 : 0;
                if (_handshakeBytes == 3) {
                    _handshakeBytes = 0;
                    static const uint8_t kHandshake[3] = {kHandshakeByte, kHandshakeByte, kHandshakeByte};
                    OnRequest(Package::kHandshakeCmd, kHandshake, 3, false);
                }
            }
            if (pos == size) break;
        }
        // The host waits for each reply, so a frame is the last thing in its
        // chunk; the receiver takes the rest. The slots stay untouched until
        // the next chunk is fed in, so the requests are served from them.
        const uint8_t* frames[3];
        uint32_t frameCount = 0;
        {
            std::lock_guard<std::mutex> lock(_context._mutex);
            _context._errFlags = 0;
            Package::UnwrapPackage(_context, data + pos, static_cast<uint32_t>(size - pos));
            if (_context._errFlags & (Package::ERR_LENGTH | Package::ERR_CHECKSUM)) _summary.Count("rejectedFrames");
            for (uint32_t i = _context._slotCount; i > 0; --i) {
                frames[frameCount++] = _context._slots[(_context._slotIndex + 3 - i) % 3];
            }
            _context._slotCount = 0;
        }
        pos = size;
        _handshakeBytes = 0;
        for (uint32_t i = 0; i < frameCount; ++i) OnRequest(Le16(frames[i]), frames[i] + 4, Le16(frames[i] + 2), true);
    }
}

void Device::OnRequest(uint16_t code, const uint8_t* payload, uint16_t len, bool framed) {
    uint32_t nth = ++_requestCounts[code];
    ReplyFault fault = _options.faults.ForRequest(code, nth);
    const char* stage = StageName(_stage);
    // A refused request does nothing; a dropped, late or corrupted reply
    // belongs to a request the device did carry out.
    Reply reply = fault.errorCode ? Code(*fault.errorCode) : Handle(code, payload, len, framed);
    if (fault.drop) SPDLOG_INFO("[{}] request 0x{:02X} len {} -> dropped", stage, code, len);
    else SPDLOG_INFO("[{}] request 0x{:02X} len {} -> 0x{:02X}", stage, code, len, reply.code);
    _summary.AddRequest(stage, code, len, fault.drop ? std::nullopt : std::optional<uint16_t>(reply.code));
    // Written before the reply goes out: a host that holds the reply reads a
    // summary that lists its request.
    if (!IsDataRequest(code)) _summary.Write(_flash, StageName(_nextStage.value_or(_stage)));
    if (!fault.drop && (fault.delayMs == 0 || _pause(fault.delayMs))) Send(reply, fault.corrupt);
    if (_nextStage) {
        EnterStage(*_nextStage);
        _nextStage.reset();
    }
}

Device::Reply Device::Handle(uint16_t code, const uint8_t* payload, uint16_t len, bool framed) {
    if (!framed) {
        _summary.CountPerStage(StageName(_stage), "handshakes");
        return Code(kHandshakeReply);
    }
    if (code == 0x00) {
        _summary.CountPerStage(StageName(_stage), "connects");
        return len == 0 ? Code(kAck) : Code(kInvalidSize);
    }
    return _stage == Stage::Rom ? HandleRom(code, payload, len) : HandleDownloader(code, payload, len);
}

void Device::Send(const Reply& reply, bool corrupt) {
    Package::PackageHeader header;
    header.cmd = reply.code;
    header.len = reply.len;
    header.data = reply.data;
    uint32_t length = 0;
    if (!Package::WrapPackage(_context, header, _sendBuffer.data(), length)) return;
    if (corrupt) _sendBuffer[length - 3] ^= 0xFF;  // low byte of the checksum
    uint32_t piece = _options.faults.splitBytes ? _options.faults.splitBytes : length;
    for (uint32_t sent = 0; sent < length; sent += piece) {
        if (sent > 0 && !_pause(_options.faults.splitGapMs)) return;
        if (!_write(_sendBuffer.data() + sent, std::min(piece, length - sent))) {
            SPDLOG_WARN("reply 0x{:02X} not delivered: the host is not reading", reply.code);
            return;
        }
    }
}

Device::Reply Device::SizeReply(uint64_t size) {
    for (int i = 0; i < 8; ++i) _scratch[i] = static_cast<uint8_t>(size >> (8 * i));
    return Reply{kSizeReply, _scratch, 8};
}

Partition* Device::PartitionOf(const uint8_t* payload, uint16_t len, uint64_t* size, Reply& error) {
    if (len != kPartitionFormSize) {
        error = Code(kInvalidSize);
        return nullptr;
    }
    std::string id;
    for (size_t i = 0; i < kPartitionIdUnits; ++i) {
        uint16_t unit = Le16(payload + 2 * i);
        if (unit == 0) break;
        id += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    if (size) *size = Le64(payload + 72);
    Partition* part = _flash.Find(id);
    if (!part) {
        SPDLOG_WARN("no partition '{}'", id);
        error = Code(kNoSuchPartition);
    }
    return part;
}

Device::Reply Device::StartRamDownload(const uint8_t* payload, uint16_t len) {
    RamDownload ram;
    if (len == 8) {
        ram.address = Le32(payload);
        ram.size = Le32(payload + 4);
    } else if (len == 16) {
        ram.address = Le64(payload);
        ram.size = Le64(payload + 8);
    } else {
        return Code(kInvalidSize);
    }
    if (ram.size == 0) return Code(kInvalidSize);
    ram.crc32 = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    _readSession.reset();
    _writeSession = WriteSession{nullptr, false, ram};
    return Code(kAck);
}

Device::Reply Device::StartPartitionWrite(const uint8_t* payload, uint16_t len, bool fs) {
    Reply error;
    uint64_t size = 0;
    Partition* part = PartitionOf(payload, len, &size, error);
    if (!part) return error;
    if (size == 0 || size > part->data.size()) return Code(kInvalidSize);
    // Flash is erased before it is programmed.
    _flash.Erase(*part);
    RamDownload progress;
    progress.size = size;
    _readSession.reset();
    _writeSession = WriteSession{part, fs, progress};
    return Code(kAck);
}

Device::Reply Device::WriteData(const uint8_t* payload, uint16_t len, bool fs) {
    if (!_writeSession || _writeSession->fs != fs || len == 0) return Code(kInvalidSize);
    RamDownload& progress = _writeSession->ram;
    if (len > progress.size - progress.received) return Code(kInvalidSize);
    if (_writeSession->part) {
        std::memcpy(_writeSession->part->data.data() + progress.received, payload, len);
        _writeSession->part->bytesWritten += len;
        ++_writeSession->part->version;
    } else {
        progress.crc32 = static_cast<uint32_t>(crc32(progress.crc32, payload, len));
    }
    progress.received += len;
    return Code(kAck);
}

Device::Reply Device::EndWrite(bool fs) {
    if (!_writeSession || _writeSession->fs != fs) return Code(kInvalidSize);
    if (_writeSession->part) _flash.Persist(*_writeSession->part);
    else _summary.AddRamDownload(_writeSession->ram);
    _writeSession.reset();
    return Code(kAck);
}

Device::Reply Device::StartRead(const uint8_t* payload, uint16_t len, bool fs) {
    Reply error;
    Partition* part = PartitionOf(payload, len, nullptr, error);
    if (!part) return error;
    _writeSession.reset();
    _readSession = ReadSession{part, fs, 0};
    return SizeReply(part->data.size());
}

Device::Reply Device::ReadChunk(const uint8_t* payload, uint16_t len, bool fs) {
    if (!_readSession || _readSession->fs != fs || len != 4) return Code(kInvalidSize);
    uint32_t asked = Le32(payload);
    if (asked > 0xFFFF) return Code(kInvalidSize);  // cannot fit one reply frame
    const std::vector<uint8_t>& data = _readSession->part->data;
    uint64_t n = std::min<uint64_t>(asked, data.size() - _readSession->offset);
    Reply reply{kDataReply, data.data() + _readSession->offset, static_cast<uint16_t>(n)};
    _readSession->offset += n;
    return reply;
}

Device::Reply Device::EndRead(bool fs) {
    if (!_readSession || _readSession->fs != fs) return Code(kInvalidSize);
    _readSession.reset();
    return Code(kAck);
}

Device::Reply Device::Erase(const uint8_t* payload, uint16_t len) {
    Reply error;
    Partition* part = PartitionOf(payload, len, nullptr, error);
    if (!part) return error;
    _flash.Erase(*part);
    _flash.Persist(*part);
    _summary.AddErase(part->id);
    return Code(kAck);
}

Device::Reply Device::Ssp(const uint8_t* payload, uint16_t len) {
    if (len != kSspRecordSize) return Code(kInvalidSize);
    _summary.SetSsp(SspRecord{FieldText(payload, 20), FieldText(payload + 20, 20), Le32(payload + 40),
                              Le32(payload + 44), Le32(payload + 48)});
    return Code(kAck);
}

}  // namespace Sim
