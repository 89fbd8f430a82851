// The data link over one serial port: opens it with retries, serialises
// open, close, read and write, and passes the event wait of the receive
// thread straight to the port.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "datalink/datalink.h"
#include "os_wrapper/serial/serial.h"

namespace DataLinks {

class SerialDataLink : public DataLink {
public:
    SerialDataLink() = default;
    ~SerialDataLink() override = default;

    std::string TypeName() override { return "SerialDataLink"; }
    [[nodiscard]] bool Open() override;
    [[nodiscard]] bool Close() override;
    bool IsOpen() override;
    [[nodiscard]] uint64_t Read(uint8_t* buffer, uint64_t size) override;
    [[nodiscard]] uint64_t Write(const uint8_t* data, uint64_t size) override;
    bool Reserved1() override { return false; }
    [[nodiscard]] bool SetOption(int option, int* value) override;
    [[nodiscard]] bool GetOption(int option, int* value) override;
    std::string GetPortName() override { return _PortName; }
    int GetBaudrate() override { return _Baudrate; }
    [[nodiscard]] bool BytesAvailable(int unused, uint32_t* count) override;
    [[nodiscard]] bool SetPortInfo(const std::string& name, int baud) override;
    [[nodiscard]] bool WaitEvent(uint32_t* event_mask) override;
    int GetLastErrorCode() override;
    [[nodiscard]] bool WaitEventResult(uint32_t* count) override;
    [[nodiscard]] bool SetAsyncEvent() override;
    uint64_t Reserved2() override { return 0; }

    static constexpr int kOpenAttempts = 20;
    static constexpr int kOpenRetryMs = 50;

private:
    // The port is replaced by Open while the receive thread may be asking
    // it for events, so it is always read and replaced atomically.
    std::shared_ptr<OSWrapper::Serials::SerialPort> Port() const { return std::atomic_load(&_serialPort); }

    std::string _PortName;
    int _Baudrate = 115200;
    std::shared_ptr<OSWrapper::Serials::SerialPort> _serialPort;
    std::mutex _mutex;
};

}  // namespace DataLinks
