// Frames on the wire: building a request frame and reassembling reply frames
// from whatever chunks the port delivers.
//
//   9F 8E 6D 5C | cmd u16 | len u16 | payload | checksum u16 | 7E
//
// The checksum covers cmd, len and payload: CRC-16/XMODEM in mode 0 (boot
// ROM), the RFC 1071 ones'-complement sum in mode 1 (downloader).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace Package {

constexpr uint32_t PAC_FRAME_MAGIC = 0x5C6D8E9F;
constexpr uint32_t kFrameBufferSize = 0x100006;
constexpr uint16_t kHandshakeCmd = 0x7E;

struct PackageHeader {
    uint16_t cmd = 0;
    uint16_t len = 0;
    const uint8_t* data = nullptr;
};

// The buffers are allocated once, on construction. If any allocation fails
// none is kept: Allocated() answers false and the receiver drops its input
// rather than touching a missing buffer.
struct PackageContext {
    PackageContext();
    ~PackageContext();
    PackageContext(const PackageContext&) = delete;
    PackageContext& operator=(const PackageContext&) = delete;

    bool Allocated() const { return _rxBuf != nullptr; }
    void Reset();  // counters, flags, state and slot indices to 0
    // The most recently completed frame (cmd u16, len u16, payload), taken
    // out of its slot; null when no frame is waiting.
    const uint8_t* TakeNewestFrame();

    uint32_t _pktCount = 0;
    uint32_t _errFlags = 0;
    uint32_t _state = 0;
    uint32_t _rxLen = 0;
    uint32_t _payloadLen = 0;
    uint8_t* _rxBuf = nullptr;
    uint32_t _checksumMode = 1;
    uint32_t _slotCount = 0;
    uint32_t _slotIndex = 0;
    uint8_t* _slots[3] = {nullptr, nullptr, nullptr};
    uint32_t _payloadRecv = 0;
    std::mutex _mutex;
};

enum ErrFlag : uint32_t { ERR_LENGTH = 1u << 0, ERR_CHECKSUM = 1u << 1, ERR_END_BYTE = 1u << 2 };

uint16_t CalcCrc16(const uint8_t* data, uint32_t size);
uint16_t CalcCheckSum16(const uint8_t* data, uint32_t size);

bool WrapPackage(PackageContext& context, const PackageHeader& header, uint8_t* out_buffer, uint32_t& out_length);

// The caller holds context._mutex.
void UnwrapPackage(PackageContext& context, const uint8_t* data, uint32_t size);

}  // namespace Package
