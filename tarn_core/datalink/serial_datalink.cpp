// SerialDataLink: the retrying open and the slots that reach the port.
#include "datalink/serial_datalink.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/console.h"

namespace DataLinks {

using OSWrapper::Serials::SerialPort;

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
        if (port->_Open(_PortName, _Baudrate)) return true;
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenRetryMs));
        SPDLOG_INFO("[SerialDataLink::Open()] retry to open port:{}: {} times, sleep {} every time", _PortName, attempt,
                    kOpenRetryMs);
    }
    SPDLOG_ERROR("[SerialDataLink::Open()] Open failed, _PortName: {} _Baudrate: {}, retry times: {}, each time: {}ms",
                 _PortName, _Baudrate, kOpenAttempts, kOpenRetryMs);
    return false;
}

bool SerialDataLink::Close() {
    std::lock_guard<std::mutex> lock(_mutex);
    return IsOpen() ? Port()->_Close() : true;
}

bool SerialDataLink::IsOpen() {
    auto port = Port();
    return port && port->_opened;
}

uint64_t SerialDataLink::Read(uint8_t* buffer, uint64_t size) {
    std::lock_guard<std::mutex> lock(_mutex);
    return IsOpen() ? Port()->_Read(buffer, size) : 0;
}

uint64_t SerialDataLink::Write(const uint8_t* data, uint64_t size) {
    std::lock_guard<std::mutex> lock(_mutex);
    return IsOpen() ? Port()->_Write(data, size) : 0;
}

bool SerialDataLink::SetOption(int option, int* value) {
    if (option != OPTION_BAUDRATE) return true;
    auto port = Port();
    if (!port || !value) return false;
    if (static_cast<uint32_t>(*value) == port->_baudRate) return true;
    // A rate that could not be set is reported, never taken as success:
    // the device may already be talking at the new rate.
    if (!port->_SetBaud(*value)) return false;
    port->_baudRate = static_cast<uint32_t>(*value);
    return true;
}

bool SerialDataLink::GetOption(int option, int* value) {
    auto port = Port();
    if (!port || !value) {
        if (value) *value = 0;
        return false;
    }
    if (option == OPTION_BAUDRATE) *value = static_cast<int>(port->_baudRate.load());
    return true;
}

bool SerialDataLink::BytesAvailable(int, uint32_t* count) {
    uint32_t waiting = 0;
    auto port = Port();
    const bool ok = port && port->_BytesWaiting(waiting);
    if (count) *count = waiting;
    return ok;
}

bool SerialDataLink::SetPortInfo(const std::string& name, int baud) {
    if (name.empty()) return false;
    _PortName = name;
    _Baudrate = baud;
    return true;
}

bool SerialDataLink::WaitEvent(uint32_t* event_mask) {
    auto port = Port();
    if (!port) OSWrapper::Serials::SetLastErrorCode(EBADF);
    const bool arrived = port && port->_WaitEvent();
    if (event_mask) *event_mask = arrived ? 1u : 0u;
    return arrived;
}

int SerialDataLink::GetLastErrorCode() { return OSWrapper::Serials::LastErrorCode(); }

bool SerialDataLink::WaitEventResult(uint32_t* count) {
    auto port = Port();
    if (count) *count = 0;
    if (!port) OSWrapper::Serials::SetLastErrorCode(EBADF);
    return port && port->_WaitEventResult();
}

bool SerialDataLink::SetAsyncEvent() {
    auto port = Port();
    return port && port->_SetAsyncEvent();
}

}  // namespace DataLinks
