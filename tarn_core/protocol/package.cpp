// SPDX-License-Identifier: Apache-2.0
// Frame building, the two checksums and the receiver state machine that
// turns arbitrary chunks from the port into whole frames in three slots.
#include "protocol/package.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "support/byte_order.h"
#include "support/internet_checksum.h"

namespace Package {

namespace {

// Turns request headers into frames and a stream of received bytes back into frames. Feed moves
// through the states below and keeps its place in the context, so a chunk may end anywhere. It
// collects cmd, len, payload and checksum in _rxBuf; FinishFrame checks them and copies a good
// frame into a ring of three slots, from which TakeNewestFrame and TakeFrames hand out pointers.
// Both directions use the context's checksum mode, so it must suit the device before frames pass.
constexpr uint8_t kMagic[4] = {0x9F, 0x8E, 0x6D, 0x5C};
constexpr uint8_t kEndByte = 0x7E;
constexpr uint32_t kHeaderSize = 4;  // cmd and len
constexpr uint32_t kChecksumSize = 2;
// With the 4 header and 2 checksum bytes this makes exactly kFrameBufferSize, 0x100006; the u16
// len field reaches only 65535.
constexpr uint32_t kMaxPayload = 0x100000;

// The order matters: Feed steps on with ++_state, and 1 to 3 also serve as indexes into kMagic.
enum State : uint32_t {
    kSeekMagic0 = 0,
    kMagic1 = 1,
    kMagic2 = 2,
    kMagic3 = 3,
    kHeaderBlock = 4,
    kHeaderByte0 = 5,
    kHeaderByte1 = 6,
    kHeaderByte2 = 7,
    kHeaderByte3 = 8,
    kPayload = 9,
    kChecksum0 = 10,
    kChecksum1 = 11,
    kEnd = 12,
};

uint16_t Checksum(uint32_t mode, const uint8_t* data, uint32_t size) {
    return mode == 0 ? CalcCrc16(data, size) : CalcCheckSum16(data, size);
}

uint8_t* AllocateFrameBuffer() { return new (std::nothrow) uint8_t[kFrameBufferSize]; }

}  // namespace

PackageContext::PackageContext() {
    _rxBuf = AllocateFrameBuffer();
    for (uint8_t*& slot : _slots) slot = AllocateFrameBuffer();
    // All four buffers or none: Allocated() looks at _rxBuf alone, so one missing slot must clear
    // it too.
    if (_rxBuf == nullptr || std::any_of(std::begin(_slots), std::end(_slots), [](uint8_t* s) { return !s; })) {
        SPDLOG_ERROR("[PackageContext] frame buffer allocation failed");
        delete[] _rxBuf;
        _rxBuf = nullptr;
        for (uint8_t*& slot : _slots) {
            delete[] slot;
            slot = nullptr;
        }
    }
}

PackageContext::~PackageContext() {
    delete[] _rxBuf;
    for (uint8_t* slot : _slots) delete[] slot;
}

// The checksum mode and the buffers survive a reset.
void PackageContext::Reset() {
    _pktCount = 0;
    _errFlags = 0;
    _state = kSeekMagic0;
    _rxLen = 0;
    _payloadLen = 0;
    _slotCount = 0;
    _slotIndex = 0;
    _payloadRecv = 0;
}

const uint8_t* PackageContext::TakeNewestFrame() {
    if (_slotCount == 0) return nullptr;
    --_slotCount;
    // _slotIndex is the slot written next, so the newest frame lies one behind it; adding 2 modulo
    // 3 steps back without going below zero, from 0 to 2.
    return _slots[(_slotIndex + 2) % 3];
}

uint32_t PackageContext::TakeFrames(const uint8_t* frames[3]) {
    const uint32_t count = _slotCount;
    // After four frames _slotIndex is 1 and the count 3, so this yields slots 1, 2 and 0: the
    // second, third and fourth frame.
    for (uint32_t i = 0; i < count; ++i) frames[i] = _slots[(_slotIndex + 3 - count + i) % 3];
    _slotCount = 0;
    return count;
}

uint32_t PackageContext::TakeErrors() {
    const uint32_t errors = _errFlags;
    _errFlags = 0;
    _pktCount = 0;
    return errors;
}

bool PackageContext::Idle() const { return _state == kSeekMagic0; }

bool PackageContext::Consistent() const {
    return _state <= kEnd && _slotCount <= 3 && _slotIndex <= 2 && _rxLen <= kFrameBufferSize &&
           _payloadRecv <= _payloadLen;
}

// State 12: the byte after the checksum decides whether the frame stands.
void PackageContext::FinishFrame() {
    // A 3-byte payload leaves _rxLen at 9, of which the checksum covers 7: cmd, len and payload.
    const uint32_t covered = _rxLen - kChecksumSize;
    if (_rxLen - kHeaderSize - kChecksumSize != _payloadLen || _payloadLen > kMaxPayload) {
        _errFlags |= ERR_LENGTH;
    } else if (Checksum(_checksumMode, _rxBuf, covered) != Support::GetLe16(_rxBuf + covered)) {
        _errFlags |= ERR_CHECKSUM;
    } else {
        std::memcpy(_slots[_slotIndex], _rxBuf, covered);
        _slotIndex = (_slotIndex + 1) % 3;
        // A fourth waiting frame has overwritten the oldest slot, so the count stays at 3.
        _slotCount = std::min<uint32_t>(_slotCount + 1, 3);
        ++_pktCount;
    }
    _state = kSeekMagic0;
    _rxLen = 0;
}

uint16_t CalcCrc16(const uint8_t* data, uint32_t size) {
    uint16_t crc = 0;
    for (uint32_t i = 0; i < size; ++i) {
        // Each byte enters at the top and leaves bit by bit: a single 0x01 has moved up to 0x8000
        // after seven steps, and the eighth gives 0x1021.
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

uint16_t CalcCheckSum16(const uint8_t* data, uint32_t size) { return Support::InternetChecksum(data, size); }

// Takes the context's mutex itself, so the caller must not already hold it.
bool WrapPackage(PackageContext& context, const PackageHeader& header, uint8_t* out_buffer, uint32_t& out_length) {
    std::lock_guard<std::mutex> lock(context.Mutex());
    if (out_buffer == nullptr) {
        SPDLOG_ERROR("[WrapPackage] (!buff_addr || 0 == buff_size) buff_addr: {}  buff_size: {}",
                     static_cast<void*>(out_buffer), kFrameBufferSize);
        return false;
    }
    if (header.cmd == kHandshakeCmd) {
        std::memset(out_buffer, kHandshakeCmd, header.len);
        out_length = header.len;
        return true;
    }
    std::memcpy(out_buffer, kMagic, sizeof kMagic);
    Support::PutLe16(out_buffer + 4, header.cmd);
    Support::PutLe16(out_buffer + 6, header.len);
    if (header.len > 0 && header.data != nullptr) std::memcpy(out_buffer + 8, header.data, header.len);
    if (header.len > 0 && header.data == nullptr) std::memset(out_buffer + 8, 0, header.len);
    const uint32_t covered = kHeaderSize + header.len;
    // For len 2, covered is 6: the checksum goes to bytes 10 and 11, the end byte to 12, and the
    // length is 13.
    Support::PutLe16(out_buffer + 4 + covered, Checksum(context.ChecksumMode(), out_buffer + 4, covered));
    out_buffer[4 + covered + kChecksumSize] = kEndByte;
    out_length = 11u + header.len;
    return true;
}

void UnwrapPackage(PackageContext& context, const uint8_t* data, uint32_t size) { context.Feed(data, size); }

void PackageContext::Feed(const uint8_t* data, uint32_t size) {
    if (!Allocated() || data == nullptr) return;
    uint32_t pos = 0;
    while (pos < size) {
        const uint32_t remaining = size - pos;
        switch (_state) {
            case kSeekMagic0: {
                const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(data + pos, kMagic[0], remaining));
                if (hit == nullptr) return;
                pos = static_cast<uint32_t>(hit - data) + 1;
                _state = kMagic1;
                break;
            }
            case kMagic1:
            case kMagic2:
            case kMagic3: _state = data[pos++] == kMagic[_state] ? _state + 1 : kSeekMagic0; break;
            case kHeaderBlock:
                _rxLen = 0;
                _payloadLen = 0;
                _payloadRecv = 0;
                // The quick path needs the whole header and at least one byte more in this chunk;
                // otherwise the header is gathered byte by byte, over as many chunks as it takes.
                if (remaining > kHeaderSize) {
                    std::memcpy(_rxBuf, data + pos, kHeaderSize);
                    pos += kHeaderSize;
                    _rxLen = kHeaderSize;
                    _payloadLen = Support::GetLe16(_rxBuf + 2);
                    _state = _payloadLen == 0 ? kChecksum0 : kPayload;
                } else {
                    _state = kHeaderByte0;
                }
                break;
            case kHeaderByte0:
            case kHeaderByte1:
            case kHeaderByte2:
                _rxBuf[_rxLen++] = data[pos++];
                ++_state;
                break;
            case kHeaderByte3:
                _rxBuf[_rxLen++] = data[pos++];
                _payloadLen = Support::GetLe16(_rxBuf + 2);
                // Even with len 0: the payload state then copies nothing and moves straight on to
                // the checksum.
                _state = kPayload;
                break;
            case kPayload: {
                // Stops at the payload's end, since the chunk may hold the checksum and further
                // frames as well.
                const uint32_t block = std::min(remaining, _payloadLen - _payloadRecv);
                std::memcpy(_rxBuf + _rxLen, data + pos, block);
                pos += block;
                _rxLen += block;
                _payloadRecv += block;
                if (_payloadRecv == _payloadLen) _state = kChecksum0;
                break;
            }
            case kChecksum0:
            case kChecksum1:
                _rxBuf[_rxLen++] = data[pos++];
                ++_state;
                break;
            case kEnd:
                // A wrong byte is not consumed, so if it is the 0x9F of the next frame the search
                // still finds it.
                if (data[pos] != kEndByte) {
                    _errFlags |= ERR_END_BYTE;
                    _state = kSeekMagic0;
                    _rxLen = 0;
                } else {
                    ++pos;
                    FinishFrame();
                }
                break;
            default:  // unreachable: every state above is the only writer of _state
                _state = kSeekMagic0;
                break;
        }
    }
}

}  // namespace Package
