// SPDX-License-Identifier: Apache-2.0
// The AT command port on Linux: the same exclusive raw tty as a download
// port, at 115200, with a write time limit of 2000 ms plus 50 ms per byte.
#include <asm/termbits.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>

#include "os_wrapper/at_serial/at_serial.h"
#include "os_wrapper/serial/serial.h"
#include "os_wrapper/serial/tty_posix.h"

namespace OSWrapper::ATSerial {

namespace Tty = OSWrapper::Serials::Tty;

namespace {
// Opens a tty by port name, makes it raw and moves AT command text over it. OpenSyn has to succeed
// first, as it alone stores a descriptor in _hPort. The other methods work on that member, where a
// negative value means closed, and reads and writes report failure as a count of 0.
constexpr int kBaud = 115200;
constexpr uint64_t kWriteConstantMs = 2000;
constexpr uint64_t kWriteMultiplierMs = 50;
}  // namespace

ATSerialPort::~ATSerialPort() { Close(); }

bool ATSerialPort::OpenSyn(const std::string& name) {
    int fd = -1;
    const bool opened = OpenWithRetries(name, [&](long& error) {
        std::string path;
        if (OSWrapper::Serials::FindPortPath(name, path)) {
            fd = Tty::OpenExclusive(path);
        } else {
            // Set by hand, because a name without a path leads to no open call that would set
            // errno.
            errno = ENOENT;
        }
        error = errno;
        return fd >= 0;
    });
    if (!opened) {
        _hPort = -1;
        return false;
    }

    termios2 state{};
    const char* failed = nullptr;
    if (!Tty::GetState(fd, state)) {
        failed = "[ATSerialPort::OpenSyn] GetCommState Error";
    } else {
        Tty::MakeRaw(state, kBaud);
        if (!Tty::SetState(fd, state)) {
            failed = "[ATSerialPort::OpenSyn] SetCommState Error";
        } else if (!Tty::Flush(fd, true)) {
            failed = "[ATSerialPort::OpenSyn] PurgeComm Error";
        }
    }
    // Every setup failure ends here; the descriptor is not in _hPort yet, so Close could not
    // release it.
    if (failed) {
        SPDLOG_ERROR("{}", failed);
        Tty::Close(fd);
        _hPort = -1;
        return false;
    }
    _hPort = fd;
    return true;
}

uint64_t ATSerialPort::WriteStr(const std::string& text) {
    // Starts as a failure, so a closed port takes the error path below without a write.
    int error = EBADF;
    uint64_t written = 0;
    if (_hPort >= 0) {
        // A text of 10 bytes gets 2000 + 50 * 10 = 2500 ms.
        const uint64_t timeout_ms = kWriteConstantMs + kWriteMultiplierMs * text.size();
        written = Tty::WriteAll(static_cast<int>(_hPort), reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                timeout_ms, error);
    }
    if (error != 0) {
        SPDLOG_ERROR("[ATSerialPort::WriteStr] WriteStr Error");
        return 0;
    }
    return written;
}

uint64_t ATSerialPort::ReadStr(char* buffer, uint64_t size) {
    if (_hPort < 0 || size == 0) return 0;
    ssize_t n;
    do {
        n = ::read(static_cast<int>(_hPort), buffer, size);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

void ATSerialPort::WaitForInput(int waitMs) {
    // poll skips a negative descriptor, so on a closed port this only waits out the time.
    pollfd ready{static_cast<int>(_hPort), POLLIN, 0};
    static_cast<void>(::poll(&ready, 1, waitMs));  // the caller reads whatever came, or nothing
}

void ATSerialPort::Close() {
    if (_hPort >= 0) Tty::Close(static_cast<int>(_hPort));
    // Lets the destructor run after an explicit Close without closing the same descriptor number
    // twice.
    _hPort = -1;
}

}  // namespace OSWrapper::ATSerial
