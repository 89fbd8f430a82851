// SPDX-License-Identifier: Apache-2.0
// Frames on the wire: building a request frame and reassembling reply frames
// from whatever chunks the port delivers.
//
//   9F 8E 6D 5C | cmd u16 | len u16 | payload | checksum u16 | 7E
//
// The checksum covers cmd, len and payload: CRC-16/XMODEM in mode 0 (boot
// ROM), the RFC 1071 ones'-complement sum in mode 1 (downloader).
#pragma once

#include <cstdint>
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

// The receiver of one port. The buffers are allocated once, on construction.
// If any allocation fails none is kept: Allocated() answers false and the
// receiver drops its input rather than touching a missing buffer.
//
// The state is private; the owner feeds bytes with UnwrapPackage and takes
// what came out with the operations below. Where two threads share a
// context (the sender resets it, the receive thread feeds it), every call
// but WrapPackage, which locks by itself, is made holding Mutex().
class PackageContext {
public:
    PackageContext();
    ~PackageContext();
    PackageContext(const PackageContext&) = delete;
    PackageContext& operator=(const PackageContext&) = delete;

    bool Allocated() const { return _rxBuf != nullptr; }
    std::mutex& Mutex() { return _mutex; }

    // Drops a partial frame, the finished frames and the error flags.
    void Reset();
    // 0: CRC-16 (boot ROM), otherwise the 16-bit sum (downloader).
    void SetChecksumMode(uint32_t mode) { _checksumMode = mode; }
    uint32_t ChecksumMode() const { return _checksumMode; }

    // True between frames: no partial frame is held.
    bool Idle() const;
    // The most recently finished frame (cmd u16, len u16, payload), taken
    // out of its slot; null when none is waiting.
    const uint8_t* TakeNewestFrame();
    // Every finished frame, oldest first (at most three: older ones were
    // overwritten). Each stays valid until the next UnwrapPackage or Reset.
    [[nodiscard]] uint32_t TakeFrames(const uint8_t* frames[3]);
    // The ErrFlag bits of the frames dropped since the last call; clears
    // them and the count of frames completed.
    [[nodiscard]] uint32_t TakeErrors();
    // Frames completed without error since the last TakeErrors or Reset.
    uint32_t CompletedFrames() const { return _pktCount; }
    // The receiver's own bounds hold (states, slot indices, lengths).
    bool Consistent() const;

private:
    friend void UnwrapPackage(PackageContext& context, const uint8_t* data, uint32_t size);
    void Feed(const uint8_t* data, uint32_t size);
    void FinishFrame();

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

// Builds the frame of header (or, for kHandshakeCmd, len bytes of 0x7E) into
// out_buffer, of kFrameBufferSize bytes; false when out_buffer is null.
[[nodiscard]] bool WrapPackage(PackageContext& context, const PackageHeader& header, uint8_t* out_buffer,
                               uint32_t& out_length);

// Feeds bytes from the line to the receiver; a frame may come in any number
// of pieces. The caller holds context.Mutex() where the context is shared.
void UnwrapPackage(PackageContext& context, const uint8_t* data, uint32_t size);

}  // namespace Package
