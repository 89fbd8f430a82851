// The byte channel through which the command layer reaches a device.
#pragma once

#include <cstdint>
#include <string>

namespace DataLinks {

enum DataLinkOption { OPTION_BAUDRATE = 1 };

// Returned by GetLastErrorCode when an event wait is pending.
constexpr int kErrorIoPending = 997;

class DataLink {
public:
    virtual ~DataLink() = default;
    virtual std::string TypeName() = 0;
    virtual bool Open() = 0;
    virtual bool Close() = 0;
    virtual bool IsOpen() = 0;
    virtual uint64_t Read(uint8_t* buffer, uint64_t size) = 0;
    virtual uint64_t Write(const uint8_t* data, uint64_t size) = 0;
    virtual bool Reserved1() = 0;
    virtual bool SetOption(int option, int* value) = 0;
    virtual bool GetOption(int option, int* value) = 0;
    virtual std::string GetPortName() = 0;
    virtual int GetBaudrate() = 0;
    virtual bool BytesAvailable(int unused, uint32_t* count) = 0;
    virtual bool SetPortInfo(const std::string& name, int baud) = 0;
    virtual bool WaitEvent(uint32_t* event_mask) = 0;
    virtual int GetLastErrorCode() = 0;
    virtual bool WaitEventResult(uint32_t* count) = 0;
    virtual bool SetAsyncEvent() = 0;
    virtual uint64_t Reserved2() = 0;
};

}  // namespace DataLinks
