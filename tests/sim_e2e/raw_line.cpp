// SPDX-License-Identifier: Apache-2.0
// Hand-built frames over a plain POSIX tty.
#include "raw_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "protocol/package.h"

namespace SimHarness {
namespace {

// Protocol frames are built and taken apart byte by byte and carried over a terminal in raw mode.
// Ask writes a Frame and waits in ReadReply, and both directions compute the same Checksum over
// command, length and payload. Received bytes gather in _pending, from which ReadReply cuts one
// frame per call and leaves the rest for the next; ReadFor hands over that rest first, unparsed.
const Bytes kMagic = {0x9F, 0x8E, 0x6D, 0x5C};

// Any mode other than 0 selects the sum. Callers pass the bytes after the magic and before the
// checksum.
uint16_t Checksum(const uint8_t* data, size_t size, int mode) {
    return mode == 0 ? Package::CalcCrc16(data, static_cast<uint32_t>(size))
                     : Package::CalcCheckSum16(data, static_cast<uint32_t>(size));
}

}  // namespace

// Shifting gives little-endian order on any host: 0x20000000 becomes 00 00 00 20.
Bytes U32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// The length field has 16 bits, so the payload must stay below 65536 bytes. Framing adds 11 bytes:
// 8 payload bytes give a frame of 19.
Bytes Frame(uint16_t cmd, const Bytes& payload, int mode) {
    Bytes body = {static_cast<uint8_t>(cmd), static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(payload.size()),
                  static_cast<uint8_t>(payload.size() >> 8)};
    body.insert(body.end(), payload.begin(), payload.end());
    uint16_t sum = Checksum(body.data(), body.size(), mode);
    Bytes frame = kMagic;
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(static_cast<uint8_t>(sum));
    frame.push_back(static_cast<uint8_t>(sum >> 8));
    frame.push_back(0x7E);
    return frame;
}

Bytes PartitionForm(const std::string& id, uint64_t size) {
    Bytes form(88, 0);
    // Each character takes two bytes, low byte first, so "app" becomes 61 00 70 00 70 00.
    // Characters past the 36th are dropped, which keeps the name below offset 72, where the size
    // begins.
    for (size_t i = 0; i < id.size() && i < 36; ++i) form[2 * i] = static_cast<uint8_t>(id[i]);
    for (int i = 0; i < 8; ++i) form[72 + i] = static_cast<uint8_t>(size >> (8 * i));
    return form;
}

RawLine::RawLine(const std::string& path) {
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process. O_CLOEXEC
    // keeps programs started later from inheriting the descriptor and holding the terminal open.
    _fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_fd < 0) throw std::runtime_error("cannot open " + path);
    // Raw mode stops the terminal from echoing, translating line ends or acting on control
    // characters, which would all damage binary frames.
    termios tio;
    ::tcgetattr(_fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(_fd, TCSANOW, &tio);
}

RawLine::~RawLine() { ::close(_fd); }

void RawLine::Write(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // write may accept just part of the data, so the loop goes on from what was taken.
        ssize_t n = ::write(_fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("write failed");
        done += static_cast<size_t>(n);
    }
}

Bytes RawLine::ReadFor(int limitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    Bytes got;
    // Bytes left behind by ReadReply come first, which keeps the order of arrival.
    std::swap(got, _pending);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{_fd, POLLIN, 0};
        // Arriving data does not end the wait: the call lasts until the deadline unless poll or
        // read fails.
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return got;
        uint8_t buffer[65536];
        ssize_t n = ::read(_fd, buffer, sizeof buffer);
        if (n <= 0) return got;
        got.insert(got.end(), buffer, buffer + n);
    }
}

bool RawLine::ReadReply(Reply& reply, int mode, int limitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Buffered bytes are examined before the clock, so a frame that came in together with an
    // earlier one is returned without waiting.
    for (;;) {
        auto start = std::search(_pending.begin(), _pending.end(), kMagic.begin(), kMagic.end());
        // Without a whole magic yet, its first bytes may be the tail.
        if (start == _pending.end()) start = _pending.end() - std::min<size_t>(_pending.size(), kMagic.size() - 1);
        // Drops noise ahead of the magic. When no magic is found, up to three bytes stay, since a
        // magic cut by a read boundary can have at most three of its four bytes there.
        _pending.erase(_pending.begin(), start);
        // Eight bytes hold magic, command and length. The whole frame is 11 + len: those 8, the
        // payload, two of checksum and the closing 7E.
        if (_pending.size() >= 8) {
            size_t len = _pending[6] | _pending[7] << 8;
            if (_pending.size() >= 11 + len) {
                reply.raw.assign(_pending.begin(), _pending.begin() + 11 + len);
                _pending.erase(_pending.begin(), _pending.begin() + 11 + len);
                reply.cmd = static_cast<uint16_t>(reply.raw[4] | reply.raw[5] << 8);
                reply.payload.assign(reply.raw.begin() + 8, reply.raw.begin() + 8 + len);
                uint16_t sum = static_cast<uint16_t>(reply.raw[8 + len] | reply.raw[9 + len] << 8);
                // The checksum skips the four magic bytes, and a wrong closing byte counts as a
                // bad checksum too. Such a frame is still consumed and returned as true, so
                // callers must look at checksumOk.
                reply.checksumOk = sum == Checksum(reply.raw.data() + 4, 4 + len, mode) && reply.raw[10 + len] == 0x7E;
                return true;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
        uint8_t buffer[65536];
        ssize_t n = ::read(_fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        _pending.insert(_pending.end(), buffer, buffer + n);
    }
}

// The first frame found is taken as the answer, including one left in _pending, so earlier replies
// have to be read before asking again.
Reply RawLine::Ask(uint16_t cmd, const Bytes& payload, int mode) {
    Write(Frame(cmd, payload, mode));
    Reply reply;
    if (!ReadReply(reply, mode)) reply.cmd = 0xFFFF;
    return reply;
}

}  // namespace SimHarness
