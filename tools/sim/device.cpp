// SPDX-License-Identifier: Apache-2.0
// Request intake and reply output of the simulated device.
#include "device.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include "support/byte_order.h"

namespace Sim {
namespace {

constexpr uint8_t kHandshakeByte = 0x7E;
constexpr uint8_t kFrameStart = 0x9F;

// The mid-transfer requests: the summary is rewritten only when a transfer
// starts or ends, so streaming stays fast.
bool IsDataRequest(uint16_t code) {
    return code == Package::PCK_CMD_MIDST_BURN || code == Package::PCK_CMD_MIDST_BURN_FS ||
           code == Package::PCK_CMD_READ || code == Package::PCK_CMD_READ_FS;
}

}  // namespace

Device::Device(const Options& options, Flash& flash, Summary& summary, Writer write, Pause pause)
    : _options(options),
      _flash(flash),
      _summary(summary),
      _write(std::move(write)),
      _pause(std::move(pause)),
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
    // One thread serves the port, so the receiver needs no lock here.
    _context.Reset();
    // The boot ROM checks frames with CRC-16, the downloader with the sum.
    _context.SetChecksumMode(stage == Stage::Rom ? 0 : 1);
}

void Device::Feed(const uint8_t* data, size_t size) {
    if (_unplugged) return;
    _summary.AddBytesReceived(size);
    size_t pos = 0;
    while (pos < size) {
        if (_context.Idle()) {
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
                    if (_unplugged) return;
                }
            }
            if (pos == size) break;
        }
        // The host waits for each reply, so a frame is the last thing in its
        // chunk; the receiver takes the rest. The slots stay untouched until
        // the next chunk is fed in, so the requests are served from them.
        Package::UnwrapPackage(_context, data + pos, static_cast<uint32_t>(size - pos));
        if (_context.TakeErrors() & (Package::ERR_LENGTH | Package::ERR_CHECKSUM)) _summary.Count("rejectedFrames");
        const uint8_t* frames[3];
        const uint32_t frameCount = _context.TakeFrames(frames);
        pos = size;
        _handshakeBytes = 0;
        for (uint32_t i = 0; i < frameCount && !_unplugged; ++i)
            OnRequest(Support::GetLe16(frames[i]), frames[i] + 4, Support::GetLe16(frames[i] + 2), true);
    }
}

void Device::AbandonPartialFrame() {
    SPDLOG_WARN("[{}] half-received request given up after {} ms of silence", StageName(_stage),
                kPartialFrameSilenceMs);
    _context.Reset();
    _summary.Count("abandonedFrames");
    // No reply tells the host; the summary does.
    WriteSummary();
}

void Device::OnRequest(uint16_t code, const uint8_t* payload, uint16_t len, bool framed) {
    uint32_t nth = ++_requestCounts[code];
    ReplyFault fault = _options.faults.ForRequest(code, nth);
    const char* stage = StageName(_stage);
    if (fault.unplug) {
        SPDLOG_INFO("[{}] request 0x{:02X} len {} -> unplugged", stage, code, len);
        _summary.Count("unplugged");
        _unplugged = true;
        return;
    }
    // A refused request does nothing; a dropped, late or corrupted reply
    // belongs to a request the device did carry out.
    Reply reply = fault.errorCode ? Code(*fault.errorCode) : Handle(code, payload, len, framed);
    if (fault.drop)
        SPDLOG_INFO("[{}] request 0x{:02X} len {} -> dropped", stage, code, len);
    else
        SPDLOG_INFO("[{}] request 0x{:02X} len {} -> 0x{:02X}", stage, code, len, reply.code);
    _summary.AddRequest(stage, code, len, fault.drop ? std::nullopt : std::optional<uint16_t>(reply.code));
    // A held reply is counted, so that a test can act while the host waits.
    if (fault.delayMs != 0 && !fault.drop) _summary.Count("heldReplies");
    // Written before the reply goes out: a host that holds the reply reads a
    // summary that lists its request.
    if (!IsDataRequest(code) || fault.delayMs != 0) _summary.Write(_flash, StageName(_nextStage.value_or(_stage)));
    if (!fault.drop && (fault.delayMs == 0 || _pause(fault.delayMs)))
        Send(reply, fault.corrupt, fault.extraCode, fault.extraPlacement);
    if (_nextStage) {
        EnterStage(*_nextStage);
        _nextStage.reset();
    }
}

Device::Reply Device::Handle(uint16_t code, const uint8_t* payload, uint16_t len, bool framed) {
    if (!framed) {
        _summary.CountPerStage(StageName(_stage), "handshakes");
        return Code(Package::PCK_REP_HANDSHAKE);
    }
    if (code == Package::PCK_CMD_CONNECT) {
        _summary.CountPerStage(StageName(_stage), "connects");
        return len == 0 ? Code(Package::PCK_REP_ACK) : Code(Package::PCK_REP_INVALID_SIZE);
    }
    return _stage == Stage::Rom ? HandleRom(code, payload, len) : HandleDownloader(code, payload, len);
}

void Device::Send(const Reply& reply, bool corrupt, std::optional<uint16_t> extra, ExtraPlacement placement) {
    uint32_t length = 0;  // bytes in _sendBuffer
    uint32_t first = 0;   // where the second write starts when the two go apart
    // A frame of at most 64 KiB leaves room for an empty one beside it.
    const auto appendExtra = [&] {
        uint32_t extraLength = 0;
        if (!Package::WrapPackage(_context, Package::PackageHeader{*extra, 0, nullptr}, _sendBuffer.data() + length,
                                  extraLength))
            return false;
        length += extraLength;
        return true;
    };
    if (extra && placement.before) {
        if (!appendExtra()) return;
        first = length;
    }
    uint32_t ownLength = 0;
    if (!Package::WrapPackage(_context, Package::PackageHeader{reply.code, reply.len, reply.data},
                              _sendBuffer.data() + length, ownLength))
        return;
    length += ownLength;
    if (corrupt) _sendBuffer[length - 3] ^= 0xFF;  // low byte of the checksum
    if (extra && !placement.before) {
        first = length;
        if (!appendExtra()) return;
    }
    if (extra && placement.apart) {
        if (WritePieces(reply.code, 0, first) && _pause(kExtraGapMs)) WritePieces(reply.code, first, length);
        return;
    }
    WritePieces(reply.code, 0, length);
}

bool Device::WritePieces(uint16_t code, uint32_t from, uint32_t to) {
    const uint32_t piece = _options.faults.splitBytes ? _options.faults.splitBytes : to - from;
    for (uint32_t sent = from; sent < to; sent += piece) {
        if (sent > from && !_pause(_options.faults.splitGapMs)) return false;
        if (!_write(_sendBuffer.data() + sent, std::min(piece, to - sent))) {
            SPDLOG_WARN("reply 0x{:02X} not delivered: the host is not reading", code);
            return false;
        }
    }
    return true;
}

}  // namespace Sim
