// SPDX-License-Identifier: Apache-2.0
// Pseudo-terminal set-up and writes on its master side.
#include "pty_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Sim {
namespace {

// Raw 8N1 with the receiver on, through termios2 so that any rate can be set
// later the same way.
bool MakeRaw(int fd) {
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    // CSIZE is cleared before CS8 is set because the character size is a multi-bit field. CLOCAL
    // makes the line ignore modem signals, and the speed bits stay as they were read.
    tio.c_cflag = (tio.c_cflag & ~(CSIZE | PARENB | CSTOPB)) | CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace

PtyPort::~PtyPort() { Close(); }

bool PtyPort::Open(std::string& error) {
    Close();
    // Non-blocking mode is what lets WriteAll get EAGAIN when the buffer is full and bound its
    // wait with poll.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0) {
        error = std::string("posix_openpt: ") + std::strerror(errno);
        return false;
    }
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("pseudo-terminal set-up: ") + std::strerror(errno);
        ::close(master);
        return false;
    }
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    bool raw = slave >= 0 && MakeRaw(slave);
    int saved = errno;
    if (slave >= 0) ::close(slave);
    if (!raw || !MakeRaw(master)) {
        error = std::string("raw mode on ") + name + ": " + std::strerror(saved);
        ::close(master);
        return false;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    // The members are set last, so a failed Open leaves IsOpen() false and the path empty.
    _master = master;
    _path = name;
    return true;
}

// May be called repeatedly: the descriptor becomes -1, so Open and the destructor can both call
// it.
void PtyPort::Close() {
    if (_master >= 0) ::close(_master);
    _master = -1;
    _path.clear();
}

// Every wait gets the full timeoutMs: with 100, two stalls may take almost 200 ms. On false, a
// leading part of the data may already have gone out.
bool PtyPort::WriteAll(const uint8_t* data, size_t size, int timeoutMs) {
    while (size > 0) {
        ssize_t n = ::write(_master, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        pollfd pfd{_master, POLLOUT, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0 || (pfd.revents & POLLOUT) == 0) return false;
    }
    return true;
}

bool PtyPort::SetBaud(uint32_t baud) {
    struct termios2 tio;
    if (ioctl(_master, TCGETS2, &tio) != 0) return false;
    // BOTHER makes the kernel take the rate as a plain number from c_ispeed and c_ospeed, so
    // 921600 is stored as 921600, not as a Bnnn code.
    tio.c_cflag = (tio.c_cflag & ~CBAUD) | BOTHER;
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return ioctl(_master, TCSETS2, &tio) == 0;
}

}  // namespace Sim
