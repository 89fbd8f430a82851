// SPDX-License-Identifier: Apache-2.0
// The download port on Windows: a COM port opened for overlapped I/O with
// 1 MiB driver queues. A read waits in a pending ReadFile under the
// time-outs "return when any byte is there, else wait up to the deadline"
// (read interval and multiplier MAXDWORD, the constant the deadline),
// ended early by the stop through a cancel.
//
// Wine's serial reads (8.0) keep neither half of that rule: a pending read
// waits for its whole count, and its total time-out is the multiplier
// times the count, so MAXDWORD never ends it. Both are met the same way on
// Windows and Wine: bytes already queued are read by their count, which
// completes at once; on an empty queue the read waits for one byte, and
// what came behind it is read from the queue; the deadline is kept by the
// wait, which cancels the read, as the stop does.
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "os_wrapper/serial/serial_native.h"

namespace OSWrapper::Serials {
namespace {

constexpr DWORD kQueueSize = 0x100000;
constexpr DWORD kPurgeInput = PURGE_RXABORT | PURGE_RXCLEAR;
constexpr DWORD kPurgeOutput = PURGE_TXABORT | PURGE_TXCLEAR;
// Write time-outs: 1 ms per byte plus 2000 ms.
constexpr DWORD kWriteMultiplier = 1;
constexpr DWORD kWriteConstant = 2000;
// The read time-out constant of a read without a deadline: the longest the
// rule allows (it must stay below MAXDWORD); a read it ends empty is
// started again.
constexpr DWORD kNoDeadlineConstant = MAXDWORD - 1;
// Longest single write handed to the driver.
constexpr uint64_t kMaxTransfer = uint64_t{1} << 30;
// Longest single read: Wine counts a read's time-out as the multiplier
// times the count in 100 ns units in 64 bits, which a count above about
// 200000 overflows into a time-out that has already passed.
constexpr DWORD kMaxRead = 0x20000;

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

// The read time-out constant for a read that ends wait_ms from now.
DWORD ReadConstant(DWORD wait_ms) {
    return wait_ms == INFINITE ? kNoDeadlineConstant : std::clamp<DWORD>(wait_ms, 1, kNoDeadlineConstant);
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
    HANDLE stop = nullptr;   // manual reset: set by StopRead, taken by the read it ends
    DWORD readConstant = 0;  // the read time-out constant the driver holds

    bool Purge(DWORD flags) {
        if (::PurgeComm(port, flags)) return true;
        // A transfer that the purge aborted leaves the port in an error state.
        if (::GetLastError() != ERROR_OPERATION_ABORTED) return false;
        DWORD errors = 0;
        ::ClearCommError(port, &errors, nullptr);
        return ::PurgeComm(port, flags);
    }

    // Gives the driver the read time-outs of a read that ends wait_ms from now.
    bool SetReadTimeouts(DWORD wait_ms) {
        const DWORD constant = ReadConstant(wait_ms);
        if (constant == readConstant) return true;
        COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, constant, kWriteMultiplier, kWriteConstant};
        if (!::SetCommTimeouts(port, &timeouts)) return false;
        readConstant = constant;
        return true;
    }

    // Bytes in the driver's input queue; false when the port has failed.
    bool Queued(DWORD& count) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(port, &errors, &status)) return false;
        count = status.cbInQue;
        return true;
    }

    // Takes a pending stop: true when the read is to end as stopped.
    bool TakeStop() {
        if (::WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) return false;
        ::ResetEvent(stop);
        return true;
    }

    ReadResult ReadPending(uint8_t* buffer, DWORD count, uint32_t timeout_ms, Clock::time_point deadline);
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
    h.read.hEvent = NewEvent();
    h.write.hEvent = NewEvent();
    h.stop = NewEvent();
    h.readConstant = 0;
    const bool ok = h.read.hEvent && h.write.hEvent && h.stop && h.Purge(kPurgeInput | kPurgeOutput) &&
                    SetLine(h.port, baud) && ::SetupComm(h.port, kQueueSize, kQueueSize) && h.SetReadTimeouts(INFINITE);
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

// One ReadFile of count bytes, pending until they are there, the stop is
// set or the deadline passes; the last two cancel it. Bytes that came
// before the cancel are delivered, and a stop that came with them stays for
// the next read. Deadline also stands for a read that the driver's time-out
// ended empty.
ReadResult NativePort::Handles::ReadPending(uint8_t* buffer, DWORD count, uint32_t timeout_ms,
                                            Clock::time_point deadline) {
    ::ResetEvent(read.hEvent);
    DWORD done = 0;
    if (::ReadFile(port, buffer, count, &done, &read)) {
        return done > 0 ? ReadResult{ReadEnd::Data, done, 0} : ReadResult{ReadEnd::Deadline, 0, 0};
    }
    if (::GetLastError() != ERROR_IO_PENDING) return {ReadEnd::Failed, 0, LastError()};
    HANDLE waits[2] = {read.hEvent, stop};
    const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, WaitMs(timeout_ms, deadline));
    if (woke != WAIT_OBJECT_0) ::CancelIoEx(port, &read);
    const BOOL completed = ::GetOverlappedResult(port, &read, &done, TRUE);
    const int error = completed ? 0 : LastError();
    if (done > 0) return {ReadEnd::Data, done, 0};
    if (woke == WAIT_OBJECT_0 + 1) {
        ::ResetEvent(stop);
        return {ReadEnd::Stopped, 0, 0};
    }
    if (woke == WAIT_TIMEOUT || (woke == WAIT_OBJECT_0 && completed)) return {ReadEnd::Deadline, 0, 0};
    // Ended by itself with an error (the line hung up), or the wait failed.
    return {ReadEnd::Failed, 0, error ? error : LastError()};
}

ReadResult NativePort::Read(uint8_t* buffer, uint64_t size, uint32_t timeout_ms) {
    Handles& h = *_handles;
    // No room even for the byte that an empty queue is waited for with.
    if (size == 0) return {ReadEnd::Failed, 0, ERROR_INVALID_PARAMETER};
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        if (h.TakeStop()) return {ReadEnd::Stopped, 0, 0};
        DWORD queued = 0;
        if (!h.Queued(queued)) return {ReadEnd::Failed, 0, LastError()};
        // Nothing has come and no time is left (a read that only takes what
        // is there): no read is started, and the time-outs stay as they are.
        if (queued == 0 && WaitMs(timeout_ms, deadline) == 0) return {ReadEnd::Deadline, 0, 0};
        if (!h.SetReadTimeouts(WaitMs(timeout_ms, deadline))) return {ReadEnd::Failed, 0, LastError()};
        const auto room = static_cast<DWORD>(std::min<uint64_t>(size, kMaxRead));
        if (queued > 0) return h.ReadPending(buffer, std::min(room, queued), timeout_ms, deadline);

        ReadResult first = h.ReadPending(buffer, 1, timeout_ms, deadline);
        if (first.end == ReadEnd::Data) {
            // What came behind the first byte, as one block with it.
            if (room > 1 && h.Queued(queued) && queued > 0) {
                const ReadResult rest = h.ReadPending(buffer + 1, std::min(room - 1, queued), timeout_ms, deadline);
                if (rest.end == ReadEnd::Data) first.count += rest.count;
                // A stop that cut this short ends the next read instead.
                if (rest.end == ReadEnd::Stopped) ::SetEvent(h.stop);
            }
            return first;
        }
        if (first.end != ReadEnd::Deadline || WaitMs(timeout_ms, deadline) == 0) return first;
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
