// One download port: opened exclusively with fixed line settings, blocks of
// bytes written and read (each block hex-dumped to the log), and the wait on
// which the command layer's receive thread sleeps until bytes arrive. Also
// the listing of the serial ports present.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OSWrapper::Serials {

struct PortInfo {
    std::string name;          // for example COM5
    std::string friendlyName;  // as a device manager shows it, for example "XYZ USB Modem (COM5)"
    std::string hardwareId;    // for example USB\VID_1234&PID_5678&MI_02, or empty
};

// Lists the serial ports present. False only when the system's device list
// cannot be read; the list is then empty.
bool EnumSerialPort(std::vector<PortInfo>& ports);

// The device path behind a port name such as COM7; false when no port of
// that name is present.
bool FindPortPath(const std::string& name, std::string& path);

// The code of the last failed serial operation on the calling thread: an OS
// error code, or 997 while an event wait is pending.
int LastErrorCode();
void SetLastErrorCode(int code);

// Read and write time-outs in milliseconds. The read values make a read
// return at once with what has arrived; a write may take writeConstant plus
// writeMultiplier per byte.
struct CommTimeouts {
    uint32_t readInterval;
    uint32_t readMultiplier;
    uint32_t readConstant;
    uint32_t writeMultiplier;
    uint32_t writeConstant;
};

class SerialPort {
public:
    SerialPort();
    virtual ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool _Open(const std::string& name, int baud);
    bool _Close();
    uint64_t _Write(const uint8_t* data, uint64_t size);
    uint64_t _Read(uint8_t* buffer, uint64_t size);
    void LogBufData(bool isSend, const uint8_t* data, uint64_t size);

    // Used by the data link without its mutex.
    bool _SetBaud(int baud);
    bool _BytesWaiting(uint32_t& count);
    // True when bytes are already waiting; otherwise false with
    // LastErrorCode() 997 (call _WaitEventResult) or an OS error code
    // (the line hung up or failed).
    bool _WaitEvent();
    // Blocks until bytes arrive, _SetAsyncEvent is called, or the line
    // hangs up or fails (then false with LastErrorCode() set).
    bool _WaitEventResult();
    // Ends a pending or the next _WaitEventResult; false when not open.
    bool _SetAsyncEvent();

    std::string _portName;
    std::atomic<bool> _opened{false};
    CommTimeouts _timeouts{0xFFFFFFFF, 0, 0, 1, 2000};
    std::atomic<uint32_t> _baudRate{0};

private:
    bool _SetState(int baud);
    bool _CreateEventHandles();
    void _CloseHandles();

    // The platform's handles: the port and the event-wait signal.
    struct Native;
    std::unique_ptr<Native> _native;
};

}  // namespace OSWrapper::Serials
