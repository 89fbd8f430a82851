// SPDX-License-Identifier: Apache-2.0
// The download port on Windows: a COM port opened for overlapped I/O with
// 1 MiB driver queues and "return at once" read time-outs. A read waits
// for the comm event "character received" (or the stop event), then reads
// what the driver holds.
//
// Wine's serial emulation on a port without modem lines (a pseudo-terminal)
// ends every comm-event wait at once as aborted (995) with an empty mask,
// while an overlapped ReadFile stays pending until bytes come. A port whose
// event waits end like that twice in a row with nothing queued is read
// through a pending ReadFile instead; on Windows the event wait never ends
// empty without a mask change, so it keeps the event wait.
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "os_wrapper/serial/serial_native.h"

namespace OSWrapper::Serials {
namespace {

constexpr DWORD kQueueSize = 0x100000;
constexpr DWORD kEventMask = EV_RXCHAR | EV_RX80FULL;
constexpr DWORD kPurgeInput = PURGE_RXABORT | PURGE_RXCLEAR;
constexpr DWORD kPurgeOutput = PURGE_TXABORT | PURGE_TXCLEAR;
// Empty comm-event ends in a row after which the port is read by pending reads.
constexpr int kEmptyEventsForReadWait = 2;
// Longest single transfer handed to the driver.
constexpr uint64_t kMaxTransfer = uint64_t{1} << 30;

using Clock = std::chrono::steady_clock;

int LastError() { return static_cast<int>(::GetLastError()); }

HANDLE NewEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

void CloseIfSet(HANDLE& handle) {
    if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    handle = nullptr;
}

// Milliseconds left until deadline, for a wait call.
DWORD WaitMs(uint32_t timeout_ms, Clock::time_point deadline) {
    if (timeout_ms == kReadForever) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

// The line as the system needs it: baud, 8N1, binary, no parity check, and
// nothing that would hold back, drop or replace a byte (software and
// hardware flow control, null stripping, error characters, abort on error).
bool SetLine(HANDLE port, int baud) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(port, &dcb)) return false;
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    return ::SetCommState(port, &dcb);
}

}  // namespace

struct NativePort::Handles {
    HANDLE port = INVALID_HANDLE_VALUE;
    OVERLAPPED read{};
    OVERLAPPED write{};
    OVERLAPPED event{};
    HANDLE stop = nullptr;  // manual reset: set by StopRead, taken by the read it ends
    DWORD eventMask = 0;    // written by the system while a comm-event wait is pending
    int emptyEvents = 0;
    bool readWait = false;  // reads wait in a pending ReadFile (Wine)

    bool Purge(DWORD flags) {
        if (::PurgeComm(port, flags)) return true;
        // A transfer that the purge aborted leaves the port in an error state.
        if (::GetLastError() != ERROR_OPERATION_ABORTED) return false;
        DWORD errors = 0;
        ::ClearCommError(port, &errors, nullptr);
        return ::PurgeComm(port, flags);
    }

    // Bytes in the driver's input queue; false when the port has failed.
    bool Queued(DWORD& count) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(port, &errors, &status)) return false;
        count = status.cbInQue;
        return true;
    }

    // Finishes an overlapped operation that was cancelled or has ended.
    DWORD Finish(OVERLAPPED& overlapped) {
        DWORD done = 0;
        ::GetOverlappedResult(port, &overlapped, &done, TRUE);
        return done;
    }

    // Takes a pending stop: true when the read is to end as stopped.
    bool TakeStop() {
        if (::WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) return false;
        ::ResetEvent(stop);
        return true;
    }

    ReadResult ReadQueued(uint8_t* buffer, uint64_t size, DWORD queued);
    ReadResult ReadPending(uint8_t* buffer, uint64_t size, uint32_t timeout_ms, Clock::time_point deadline);
};

const int NativePort::kWriteTimedOut = ERROR_TIMEOUT;

NativePort::NativePort() : _handles(std::make_unique<Handles>()) {}

NativePort::~NativePort() { Close(); }

int NativePort::Open(const std::string& name, const std::string&, int baud) {
    Handles& h = *_handles;
    const std::string device = "\\\\.\\" + name;
    h.port = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (h.port == INVALID_HANDLE_VALUE) return LastError();
    h.read = OVERLAPPED{};
    h.write = OVERLAPPED{};
    h.event = OVERLAPPED{};
    h.read.hEvent = NewEvent();
    h.write.hEvent = NewEvent();
    h.event.hEvent = NewEvent();
    h.stop = NewEvent();
    h.emptyEvents = 0;
    h.readWait = false;
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 1, 2000};
    const bool ok = h.read.hEvent && h.write.hEvent && h.event.hEvent && h.stop &&
                    h.Purge(kPurgeInput | kPurgeOutput) && SetLine(h.port, baud) &&
                    ::SetupComm(h.port, kQueueSize, kQueueSize) && ::SetCommTimeouts(h.port, &timeouts) &&
                    ::SetCommMask(h.port, kEventMask);
    if (!ok) {
        const int error = LastError();
        Close();
        return error ? error : ERROR_GEN_FAILURE;
    }
    return 0;
}

void NativePort::Close() {
    Handles& h = *_handles;
    CloseIfSet(h.port);
    h.port = INVALID_HANDLE_VALUE;
    CloseIfSet(h.read.hEvent);
    CloseIfSet(h.write.hEvent);
    CloseIfSet(h.event.hEvent);
    CloseIfSet(h.stop);
}

bool NativePort::Purge(bool output) { return _handles->Purge(kPurgeInput | (output ? kPurgeOutput : 0)); }

uint64_t NativePort::Write(const uint8_t* data, uint64_t size, uint64_t timeout_ms, int& error) {
    Handles& h = *_handles;
    error = 0;
    DWORD errors = 0;
    ::ClearCommError(h.port, &errors, nullptr);  // a past line error would fail the write
    uint64_t written = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (written < size) {
        const auto piece = static_cast<DWORD>(std::min(size - written, kMaxTransfer));
        ::ResetEvent(h.write.hEvent);
        DWORD done = 0;
        if (!::WriteFile(h.port, data + written, piece, &done, &h.write)) {
            if (::GetLastError() != ERROR_IO_PENDING) {
                error = LastError();
                break;
            }
            // The driver's write time-out ends the write; the wait is bounded
            // too, in case a driver does not keep it.
            if (::WaitForSingleObject(h.write.hEvent, WaitMs(0, deadline) + 1000) != WAIT_OBJECT_0) {
                ::CancelIoEx(h.port, &h.write);
                error = ERROR_TIMEOUT;
            }
            if (!::GetOverlappedResult(h.port, &h.write, &done, TRUE) && !error) error = LastError();
        }
        written += done;
        if (error) break;
        if (done < piece) {
            error = ERROR_TIMEOUT;
            break;
        }
    }
    return written;
}

ReadResult NativePort::Handles::ReadQueued(uint8_t* buffer, uint64_t size, DWORD queued) {
    const auto wanted = static_cast<DWORD>(std::min<uint64_t>({size, queued, kMaxTransfer}));
    ::ResetEvent(read.hEvent);
    DWORD done = 0;
    if (!::ReadFile(port, buffer, wanted, &done, &read)) {
        if (::GetLastError() != ERROR_IO_PENDING) return {ReadEnd::Failed, 0, LastError()};
        if (!::GetOverlappedResult(port, &read, &done, TRUE)) return {ReadEnd::Failed, 0, LastError()};
    }
    return {ReadEnd::Data, done, 0};
}

// Wine: a ReadFile that stays pending until bytes arrive, ended by the stop
// or the deadline through a cancel. Bytes that came with the cancel are
// delivered, and a stop that came with them stays for the next read.
ReadResult NativePort::Handles::ReadPending(uint8_t* buffer, uint64_t size, uint32_t timeout_ms,
                                            Clock::time_point deadline) {
    const auto wanted = static_cast<DWORD>(std::min(size, kMaxTransfer));
    ::ResetEvent(read.hEvent);
    DWORD done = 0;
    if (::ReadFile(port, buffer, wanted, &done, &read)) {
        if (done > 0) return {ReadEnd::Data, done, 0};
        // Completed empty at once: a driver that keeps the time-outs. Wait a
        // little for the stop, then let the caller look again.
        if (::WaitForSingleObject(stop, std::min<DWORD>(WaitMs(timeout_ms, deadline), 5)) == WAIT_OBJECT_0) {
            ::ResetEvent(stop);
            return {ReadEnd::Stopped, 0, 0};
        }
        return {ReadEnd::Deadline, 0, 0};
    }
    if (::GetLastError() != ERROR_IO_PENDING) return {ReadEnd::Failed, 0, LastError()};
    HANDLE waits[2] = {read.hEvent, stop};
    const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, WaitMs(timeout_ms, deadline));
    const bool cancelled = woke != WAIT_OBJECT_0;
    if (cancelled) ::CancelIoEx(port, &read);
    const BOOL completed = ::GetOverlappedResult(port, &read, &done, TRUE);
    if (done > 0) return {ReadEnd::Data, done, 0};
    if (woke == WAIT_OBJECT_0 + 1) {
        ::ResetEvent(stop);
        return {ReadEnd::Stopped, 0, 0};
    }
    if (woke == WAIT_TIMEOUT) return {ReadEnd::Deadline, 0, 0};
    // Ended by itself with nothing: the line hung up.
    return {ReadEnd::Failed, 0, completed ? static_cast<int>(ERROR_HANDLE_EOF) : LastError()};
}

ReadResult NativePort::Read(uint8_t* buffer, uint64_t size, uint32_t timeout_ms) {
    Handles& h = *_handles;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        if (h.TakeStop()) return {ReadEnd::Stopped, 0, 0};
        DWORD queued = 0;
        if (!h.Queued(queued)) return {ReadEnd::Failed, 0, LastError()};
        if (queued > 0) return h.ReadQueued(buffer, size, queued);
        if (h.readWait) {
            const ReadResult result = h.ReadPending(buffer, size, timeout_ms, deadline);
            if (result.end != ReadEnd::Deadline || WaitMs(timeout_ms, deadline) == 0) return result;
            continue;
        }

        ::ResetEvent(h.event.hEvent);
        h.eventMask = 0;
        if (!::WaitCommEvent(h.port, &h.eventMask, &h.event)) {
            if (::GetLastError() != ERROR_IO_PENDING) return {ReadEnd::Failed, 0, LastError()};
            HANDLE waits[2] = {h.event.hEvent, h.stop};
            const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, WaitMs(timeout_ms, deadline));
            if (woke != WAIT_OBJECT_0) {
                // Changing the mask ends the pending wait; it must be over
                // before its mask and record may be used again.
                ::SetCommMask(h.port, kEventMask);
                h.Finish(h.event);
                if (woke == WAIT_TIMEOUT) {
                    if (!h.Queued(queued)) return {ReadEnd::Failed, 0, LastError()};
                    if (queued > 0) return h.ReadQueued(buffer, size, queued);
                    return {ReadEnd::Deadline, 0, 0};
                }
                if (woke != WAIT_OBJECT_0 + 1) return {ReadEnd::Failed, 0, LastError()};
                continue;  // the stop, taken at the top
            }
            DWORD ignored = 0;
            if (!::GetOverlappedResult(h.port, &h.event, &ignored, FALSE) &&
                ::GetLastError() != ERROR_OPERATION_ABORTED) {
                return {ReadEnd::Failed, 0, LastError()};
            }
        }
        if (h.eventMask == 0) {
            if (!h.Queued(queued)) return {ReadEnd::Failed, 0, LastError()};
            if (queued == 0 && ++h.emptyEvents >= kEmptyEventsForReadWait) h.readWait = true;
        } else {
            h.emptyEvents = 0;
        }
        if (timeout_ms != kReadForever && Clock::now() >= deadline) {
            if (!h.Queued(queued)) return {ReadEnd::Failed, 0, LastError()};
            return queued > 0 ? h.ReadQueued(buffer, size, queued) : ReadResult{ReadEnd::Deadline, 0, 0};
        }
    }
}

bool NativePort::StopRead() { return _handles->stop && ::SetEvent(_handles->stop); }

int NativePort::SetBaud(int baud) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(_handles->port, &dcb)) return LastError();
    dcb.BaudRate = static_cast<DWORD>(baud);
    return ::SetCommState(_handles->port, &dcb) ? 0 : LastError();
}

}  // namespace OSWrapper::Serials
