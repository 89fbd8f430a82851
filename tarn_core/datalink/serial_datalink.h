// SPDX-License-Identifier: Apache-2.0
// The data link over one serial port: opens it with retries, serialises
// open, close and write, and lets the receive thread read with a deadline
// and a stop beside them.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "datalink/datalink.h"

namespace OSWrapper::Serials {
class SerialPort;
}

namespace DataLinks {

class SerialDataLink : public DataLink {
public:
    SerialDataLink() = default;
    ~SerialDataLink() override = default;

    std::string TypeName() override { return "SerialDataLink"; }
    [[nodiscard]] bool Open() override;
    [[nodiscard]] bool Close() override;
    bool IsOpen() override;
    [[nodiscard]] uint64_t Write(const uint8_t* data, uint64_t size) override;
    [[nodiscard]] ReadResult Read(uint8_t* buffer, uint64_t size, uint32_t timeout_ms) override;
    [[nodiscard]] bool StopRead() override;
    [[nodiscard]] bool SetOption(int option, int* value) override;
    [[nodiscard]] bool GetOption(int option, int* value) override;
    std::string GetPortName() override { return _PortName; }
    int GetBaudrate() override { return _Baudrate; }
    [[nodiscard]] bool SetPortInfo(const std::string& name, int baud) override;
    bool LineFailed() override;
    // The device node the port listing found for the name: every open
    // attempt opens it, so that a job never takes the next device that
    // comes under the same name. Empty to look the name up.
    void SetDevicePath(const std::string& path) { _devicePath = path; }

    static constexpr int kOpenAttempts = 20;
    static constexpr int kOpenRetryMs = 50;

private:
    // The port is replaced by Open while the receive thread may still hold
    // the previous one, so it is always read and replaced atomically.
    std::shared_ptr<OSWrapper::Serials::SerialPort> Port() const { return std::atomic_load(&_serialPort); }

    std::string _PortName;
    int _Baudrate = 115200;
    std::string _devicePath;
    std::shared_ptr<OSWrapper::Serials::SerialPort> _serialPort;
    std::mutex _mutex;      // open, close, write
    std::mutex _readMutex;  // held by a read; Close takes it after stopping the read
};

}  // namespace DataLinks
