// The download port on Linux: a tty taken exclusively and set raw, written
// with a time limit, read without blocking, and an eventfd beside it so that
// another thread can end the wait for arriving bytes.
#include <asm/termbits.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "os_wrapper/serial/serial.h"
#include "os_wrapper/serial/tty_posix.h"
#include "support/console.h"

namespace OSWrapper::Serials {

namespace {
thread_local int t_lastError = 0;
}  // namespace

int LastErrorCode() { return t_lastError; }
void SetLastErrorCode(int code) { t_lastError = code; }

struct SerialPort::Native {
    int fd = -1;       // the tty
    int eventFd = -1;  // signalled by _SetAsyncEvent
};

SerialPort::SerialPort() : _native(std::make_unique<Native>()) {
    Support::PrintLine("OSWrapper::Serials::SerialPort::SerialPort");
}

SerialPort::~SerialPort() {
    Support::PrintLine("OSWrapper::Serials::SerialPort::~SerialPort");
    if (_opened) {
        SPDLOG_INFO("[SerialPort::~SerialPort] Close serial port");
        _Close();
    }
}

bool SerialPort::_Open(const std::string& name, int baud) {
    Support::PrintLine("OSWrapper::Serials::SerialPort::_Open:" + name);
    if (name.empty()) {
        Support::PrintLine("port empty");
        SPDLOG_ERROR("[SerialPort::_Open] port empty");
        return false;
    }
    _portName = name;
    _baudRate = static_cast<uint32_t>(baud);

    std::string path;
    if (FindPortPath(name, path)) {
        _native->fd = Tty::OpenExclusive(path);
    } else {
        errno = ENOENT;
    }
    if (_native->fd < 0) {
        t_lastError = errno;
        // The Windows call's name is the text operators know from this failure.
        Support::PrintLine("CreateFile error");
        SPDLOG_ERROR("[SerialPort::_Open] COM:{} CreateFile error {}", name, t_lastError);
        return false;
    }

    _timeouts = CommTimeouts{0xFFFFFFFF, 0, 0, 1, 2000};
    if (!_CreateEventHandles()) {
        t_lastError = errno;
        _CloseHandles();
        SPDLOG_ERROR("[SerialPort::_Open] COM:{} _CreateEventHandles fail", name);
        return false;
    }
    // Bytes left from an earlier session would be taken for replies.
    if (!Tty::Flush(_native->fd, true) || !_SetState(baud)) {
        t_lastError = errno;
        _CloseHandles();
        SPDLOG_ERROR("[SerialPort::_Open] COM:{} setting up the line failed, error {}", name, t_lastError);
        return false;
    }
    _opened = true;
    SPDLOG_INFO("[SerialPort::_Open] Open");
    return true;
}

bool SerialPort::_SetState(int baud) {
    termios2 state{};
    if (!Tty::GetState(_native->fd, state)) return false;
    Tty::MakeRaw(state, baud);
    return Tty::SetState(_native->fd, state);
}

bool SerialPort::_CreateEventHandles() {
    _native->eventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return _native->eventFd >= 0;
}

void SerialPort::_CloseHandles() {
    if (_native->fd >= 0) Tty::Close(_native->fd);
    if (_native->eventFd >= 0) ::close(_native->eventFd);
    _native->fd = -1;
    _native->eventFd = -1;
}

bool SerialPort::_Close() {
    if (_opened && _native->fd >= 0) {
        // Only the input is discarded: a write here has handed its bytes to
        // the driver, not to the line, and a last request must still go out.
        // A flush that fails leaves nothing to undo: the port closes either way.
        static_cast<void>(Tty::Flush(_native->fd, false));
        _opened = false;
    }
    _CloseHandles();
    SPDLOG_INFO("[SerialPort::_Close] Close");
    return true;
}

uint64_t SerialPort::_Write(const uint8_t* data, uint64_t size) {
    if (!_opened) {
        SPDLOG_ERROR("port was not opened.");
        return 0;
    }
    const uint64_t timeout_ms = _timeouts.writeConstant + uint64_t{_timeouts.writeMultiplier} * size;
    int error = 0;
    const uint64_t written = Tty::WriteAll(_native->fd, data, size, timeout_ms, error);
    if (error == ETIMEDOUT) {
        SPDLOG_ERROR("[SerialPort::_Write() ] COM {}:GetOverlappedResult failed errCode: {}", _portName, error);
    } else if (error != 0) {
        SPDLOG_ERROR("WriteFile errCode {}", error);
    }
    if (error != 0) t_lastError = error;
    if (written != size) SPDLOG_ERROR("[SerialPort::_Write() ] GetOverlappedResult bytes_written != size");
    LogBufData(true, data, size);
    return written;
}

uint64_t SerialPort::_Read(uint8_t* buffer, uint64_t size) {
    if (!_opened) {
        SPDLOG_ERROR("port was not opened.");
        return 0;
    }
    ssize_t n;
    do {
        n = ::read(_native->fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    uint64_t count = n > 0 ? static_cast<uint64_t>(n) : 0;
    if (n < 0) {
        t_lastError = errno;
        if (errno != EAGAIN) SPDLOG_ERROR("read data fail. errCode {}", t_lastError);
    }
    if (count == 0) SPDLOG_ERROR("read size is zero, error code: {}", t_lastError);
    // Only the bytes that arrived: the rest of the buffer holds nothing read.
    LogBufData(false, buffer, count);
    return count;
}

bool SerialPort::_SetBaud(int baud) {
    if (!_opened) return false;
    if (!Tty::SetBaud(_native->fd, baud)) {
        t_lastError = errno;
        return false;
    }
    return true;
}

bool SerialPort::_BytesWaiting(uint32_t& count) {
    count = 0;
    if (!_opened) return false;
    if (!Tty::BytesWaiting(_native->fd, count)) {
        t_lastError = errno;
        return false;
    }
    return true;
}

bool SerialPort::_WaitEvent() {
    if (!_opened) {
        t_lastError = EBADF;
        return false;
    }
    // A hung-up line fails here (the query answers EIO) rather than report a
    // pending wait, or the receive thread would spin on a wait that ends at once.
    uint32_t waiting = 0;
    if (!Tty::BytesWaiting(_native->fd, waiting)) {
        t_lastError = errno;
        return false;
    }
    if (waiting > 0) return true;
    t_lastError = kErrorIoPending;
    return false;
}

bool SerialPort::_WaitEventResult() {
    if (!_opened) {
        t_lastError = EBADF;
        return false;
    }
    pollfd fds[2] = {{_native->fd, POLLIN, 0}, {_native->eventFd, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
        if (errno != EINTR) {
            t_lastError = errno;
            return false;
        }
    }
    if (fds[1].revents & POLLIN) {
        // Consume the signal so that the next wait blocks again.
        uint64_t signals = 0;
        ssize_t ignored = ::read(_native->eventFd, &signals, sizeof signals);
        (void)ignored;
        return true;
    }
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        t_lastError = EIO;
        return false;
    }
    return true;
}

bool SerialPort::_SetAsyncEvent() {
    if (!_opened || _native->eventFd < 0) return false;
    const uint64_t one = 1;
    return ::write(_native->eventFd, &one, sizeof one) == sizeof one;
}

}  // namespace OSWrapper::Serials
