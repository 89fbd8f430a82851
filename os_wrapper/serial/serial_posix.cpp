// SPDX-License-Identifier: Apache-2.0
// The download port on Linux: a tty taken exclusively and set raw, written
// with a time limit, and read through poll() on the tty beside an eventfd
// that a stop signals; a read that takes only what is there is one read().
#include <asm/termbits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "os_wrapper/serial/serial_native.h"
#include "os_wrapper/serial/tty_posix.h"

namespace OSWrapper::Serials {

struct NativePort::Handles {
    int tty = -1;
    int stop = -1;  // eventfd: a count of stops not yet taken by a read
};

const int NativePort::kWriteTimedOut = ETIMEDOUT;

NativePort::NativePort() : _handles(std::make_unique<Handles>()) {}

NativePort::~NativePort() { Close(); }

int NativePort::Open(const std::string& name, const std::string& path, int baud) {
    std::string device = path;
    if (device.empty() && !FindPortPath(name, device)) return ENOENT;
    const int tty = Tty::OpenExclusive(device);
    if (tty < 0) return errno;
    termios2 state{};
    const int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool ok = stop >= 0 && Tty::GetState(tty, state);
    if (ok) {
        Tty::MakeRaw(state, baud);
        ok = Tty::SetState(tty, state);
    }
    if (!ok) {
        const int error = errno;
        if (stop >= 0) ::close(stop);
        Tty::Close(tty);
        return error;
    }
    _handles->tty = tty;
    _handles->stop = stop;
    return 0;
}

void NativePort::Close() {
    if (_handles->tty >= 0) Tty::Close(_handles->tty);
    if (_handles->stop >= 0) ::close(_handles->stop);
    _handles->tty = -1;
    _handles->stop = -1;
}

bool NativePort::Purge(bool output) { return Tty::Flush(_handles->tty, output); }

uint64_t NativePort::Write(const uint8_t* data, uint64_t size, uint64_t timeout_ms, int& error) {
    return Tty::WriteAll(_handles->tty, data, size, timeout_ms, error);
}

namespace {

// A read that takes only what is there: one read of the non-blocking tty,
// without a wait (a stop not yet taken is left to the next read that waits).
ReadResult ReadArrived(int tty, uint8_t* buffer, uint64_t size) {
    while (true) {
        const ssize_t got = ::read(tty, buffer, size);
        if (got > 0) return {ReadEnd::Data, static_cast<uint64_t>(got), 0};
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return {ReadEnd::Deadline, 0, 0};
        return {ReadEnd::Failed, 0, got < 0 ? errno : EIO};
    }
}

}  // namespace

ReadResult NativePort::Read(uint8_t* buffer, uint64_t size, uint32_t timeout_ms) {
    if (timeout_ms == 0) return ReadArrived(_handles->tty, buffer, size);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd fds[2] = {{_handles->tty, POLLIN, 0}, {_handles->stop, POLLIN, 0}};
    while (true) {
        int wait_ms = -1;
        if (timeout_ms != kReadForever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait_ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        const int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return {ReadEnd::Failed, 0, errno};
        if (ready == 0) return {ReadEnd::Deadline, 0, 0};
        if (fds[1].revents & POLLIN) {
            // Take the stop so that the next read waits again.
            uint64_t stops = 0;
            [[maybe_unused]] const ssize_t taken = ::read(_handles->stop, &stops, sizeof stops);
            return {ReadEnd::Stopped, 0, 0};
        }
        // Bytes that came before a hang-up are still delivered; the next
        // read then reports the hang-up.
        const ssize_t got = ::read(_handles->tty, buffer, size);
        if (got > 0) return {ReadEnd::Data, static_cast<uint64_t>(got), 0};
        const bool line_down = fds[0].revents & (POLLHUP | POLLERR | POLLNVAL);
        if (got < 0 && (errno == EINTR || (errno == EAGAIN && !line_down))) continue;
        // A hung-up line (an unplugged device, the far end of a
        // pseudo-terminal closed) reads as EIO or end of file.
        return {ReadEnd::Failed, 0, got < 0 ? errno : EIO};
    }
}

bool NativePort::StopRead() {
    const uint64_t one = 1;
    return _handles->stop >= 0 && ::write(_handles->stop, &one, sizeof one) == sizeof one;
}

int NativePort::SetBaud(int baud) { return Tty::SetBaud(_handles->tty, baud) ? 0 : errno; }

}  // namespace OSWrapper::Serials
