// SPDX-License-Identifier: Apache-2.0
// SerialDataLink: the retrying open and the operations that reach the port.
#include "datalink/serial_datalink.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <thread>

#include "os_wrapper/serial/serial.h"
#include "support/console.h"

namespace DataLinks {

using OSWrapper::Serials::SerialPort;

// Runs one serial port behind the link: Open publishes a fresh port object and then tries to open
// it, and the other operations fetch that object through Port() and pass the call on when it
// exists. Open, Close and Write hold _mutex, Read holds only _readMutex, and StopRead holds
// neither, so a waiting read blocks no write and can still be stopped. SetPortInfo must come
// before Open, which refuses an empty name. A failed attempt sleeps 50 ms, so twenty of them add
// about a second of sleep.
bool SerialDataLink::Open() {
    Support::PrintLine("DataLinks::SerialDataLink::Open" + _PortName);
    std::lock_guard<std::mutex> lock(_mutex);
    if (_PortName.empty()) {
        SPDLOG_ERROR("[SerialDataLink::Open()] Open failed, _PortName is empty");
        return false;
    }
    auto port = std::make_shared<SerialPort>();
    std::atomic_store(&_serialPort, port);
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        if (port->_Open(_PortName, _devicePath, _Baudrate)) return true;
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenRetryMs));
        SPDLOG_INFO("[SerialDataLink::Open()] retry to open port:{}: {} times, sleep {} every time", _PortName, attempt,
                    kOpenRetryMs);
    }
    SPDLOG_ERROR("[SerialDataLink::Open()] Open failed, _PortName: {} _Baudrate: {}, retry times: {}, each time: {}ms",
                 _PortName, _Baudrate, kOpenAttempts, kOpenRetryMs);
    return false;
}

bool SerialDataLink::Close() {
    // A read waiting on the port must end before the port closes under it.
    static_cast<void>(StopRead());
    // Close alone takes both locks, _readMutex first. Taking it before StopRead would wait for a
    // reader that nothing has told to end, for ever under kReadForever.
    std::lock_guard<std::mutex> read_lock(_readMutex);
    std::lock_guard<std::mutex> lock(_mutex);
    return IsOpen() ? Port()->_Close() : true;
}

bool SerialDataLink::IsOpen() {
    auto port = Port();
    return port && port->IsOpen();
}

uint64_t SerialDataLink::Write(const uint8_t* data, uint64_t size) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto port = Port();
    return port && port->IsOpen() ? port->_Write(data, size) : 0;
}

ReadResult SerialDataLink::Read(uint8_t* buffer, uint64_t size, uint32_t timeout_ms) {
    std::lock_guard<std::mutex> lock(_readMutex);
    // The local shared pointer keeps the port alive through the call even if Open replaces it
    // meanwhile.
    auto port = Port();
    return port && port->IsOpen() ? port->_Read(buffer, size, timeout_ms) : ReadResult{};
}

bool SerialDataLink::LineFailed() {
    auto port = Port();
    return port && port->LineFailed();
}

bool SerialDataLink::StopRead() {
    auto port = Port();
    return port && port->_StopRead();
}

bool SerialDataLink::SetOption(int option, int* value) {
    if (option != OPTION_BAUDRATE) return true;
    auto port = Port();
    if (!port || !value) return false;
    // Asking for the rate already in force, say 115200 on a port at 115200, succeeds without
    // touching the line.
    if (static_cast<uint32_t>(*value) == port->BaudRate()) return true;
    // A rate that could not be set is reported, never taken as success:
    // the device may already be talking at the new rate.
    return port->_SetBaud(*value);
}

bool SerialDataLink::GetOption(int option, int* value) {
    auto port = Port();
    if (!port || !value) {
        if (value) *value = 0;
        return false;
    }
    if (option == OPTION_BAUDRATE) *value = static_cast<int>(port->BaudRate());
    return true;
}

bool SerialDataLink::SetPortInfo(const std::string& name, int baud) {
    if (name.empty()) return false;
    _PortName = name;
    _Baudrate = baud;
    return true;
}

}  // namespace DataLinks
