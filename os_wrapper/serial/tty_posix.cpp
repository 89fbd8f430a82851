// SPDX-License-Identifier: Apache-2.0
// Linux tty primitives through the termios2 ioctls, which carry any line rate.
#include "os_wrapper/serial/tty_posix.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace OSWrapper::Serials::Tty {

int OpenExclusive(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // flock also shuts out a second opener running as root, which TIOCEXCL does not.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void Close(int fd) {
    // The exclusive flag outlives this descriptor while the other side of a
    // pseudo-terminal keeps it open, so drop it before closing.
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

bool GetState(int fd, termios2& state) { return ::ioctl(fd, TCGETS2, &state) == 0; }

void MakeRaw(termios2& state, int baud) {
    state.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXOFF | IXANY | IMAXBEL | INPCK);
    state.c_oflag &= ~OPOST;
    state.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
    state.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
    state.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER;
    state.c_ispeed = static_cast<speed_t>(baud);
    state.c_ospeed = static_cast<speed_t>(baud);
    // One byte is enough to wake a poll() on the line.
    state.c_cc[VMIN] = 1;
    state.c_cc[VTIME] = 0;
}

bool SetState(int fd, const termios2& state) { return ::ioctl(fd, TCSETS2, &state) == 0; }

bool SetBaud(int fd, int baud) {
    termios2 state{};
    if (!GetState(fd, state)) return false;
    state.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    state.c_cflag |= BOTHER;
    state.c_ispeed = static_cast<speed_t>(baud);
    state.c_ospeed = static_cast<speed_t>(baud);
    return SetState(fd, state);
}

bool Flush(int fd, bool output) { return ::ioctl(fd, TCFLSH, output ? TCIOFLUSH : TCIFLUSH) == 0; }

bool BytesWaiting(int fd, uint32_t& count) {
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0) {
        count = 0;
        return false;
    }
    count = static_cast<uint32_t>(waiting);
    return true;
}

uint64_t WriteAll(int fd, const uint8_t* data, uint64_t size, uint64_t timeout_ms, int& error) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    uint64_t written = 0;
    error = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n > 0) {
            written += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            error = errno;
            break;
        }
        // The driver's queue is full: wait for room, but not past the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            error = ETIMEDOUT;
            break;
        }
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 && errno != EINTR) {
            error = errno;
            break;
        }
        if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            error = EIO;
            break;
        }
    }
    return written;
}

}  // namespace OSWrapper::Serials::Tty
