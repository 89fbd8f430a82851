// SPDX-License-Identifier: Apache-2.0
// The AT command port on Windows: the COM port opened for synchronous I/O
// at 115200 8N1, reads returning at once with what has arrived, writes
// allowed 2000 ms plus 50 ms per byte.
#include <windows.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "os_wrapper/at_serial/at_serial.h"

namespace OSWrapper::ATSerial {
namespace {

HANDLE HandleOf(intptr_t port) { return reinterpret_cast<HANDLE>(port); }

// How often a wait for the answer looks at the port: a synchronous port
// has no wait of its own that ends on arrival and still returns at once.
constexpr int kAnswerPollMs = 10;

}  // namespace

ATSerialPort::~ATSerialPort() { Close(); }

bool ATSerialPort::OpenSyn(const std::string& name) {
    const std::string device = "\\\\.\\" + name;
    HANDLE port = INVALID_HANDLE_VALUE;
    const bool opened = OpenWithRetries(name, [&](long& error) {
        port = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        error = static_cast<long>(::GetLastError());
        return port != INVALID_HANDLE_VALUE;
    });
    if (!opened) {
        _hPort = -1;
        return false;
    }

    const char* failed = nullptr;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 50, 2000};
    if (!::GetCommState(port, &dcb)) {
        failed = "[ATSerialPort::OpenSyn] GetCommState Error";
    } else {
        dcb.DCBlength = sizeof dcb;
        dcb.BaudRate = 115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        if (!::SetCommState(port, &dcb)) {
            failed = "[ATSerialPort::OpenSyn] SetCommState Error";
        } else if (!::SetCommTimeouts(port, &timeouts)) {
            failed = "[ATSerialPort::OpenSyn] SetCommTimeouts Error";
        } else if (!::PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR)) {
            failed = "[ATSerialPort::OpenSyn] PurgeComm Error";
        }
    }
    if (failed) {
        SPDLOG_ERROR("{}", failed);
        ::CloseHandle(port);
        _hPort = -1;
        return false;
    }
    _hPort = reinterpret_cast<intptr_t>(port);
    return true;
}

uint64_t ATSerialPort::WriteStr(const std::string& text) {
    DWORD written = 0;
    if (_hPort == -1 ||
        !::WriteFile(HandleOf(_hPort), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        SPDLOG_ERROR("[ATSerialPort::WriteStr] WriteStr Error");
        return 0;
    }
    return written;
}

uint64_t ATSerialPort::ReadStr(char* buffer, uint64_t size) {
    DWORD got = 0;
    if (_hPort == -1 || size == 0) return 0;
    // Only what the driver holds: Wine keeps a read on a port without modem
    // lines waiting for bytes whatever the time-outs say.
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(HandleOf(_hPort), &errors, &status) || status.cbInQue == 0) return 0;
    const auto wanted = static_cast<DWORD>(std::min<uint64_t>(size, status.cbInQue));
    if (!::ReadFile(HandleOf(_hPort), buffer, wanted, &got, nullptr)) return 0;
    return got;
}

void ATSerialPort::WaitForInput(int waitMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, kAnswerPollMs)));
}

void ATSerialPort::Close() {
    if (_hPort != -1) ::CloseHandle(HandleOf(_hPort));
    _hPort = -1;
}

}  // namespace OSWrapper::ATSerial
