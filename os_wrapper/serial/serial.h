// One download port: opened exclusively with fixed line settings, blocks of
// bytes written and read (each block hex-dumped to the log), and the wait on
// which the command layer's receive thread sleeps until bytes arrive. Also
// the listing of the serial ports present.
//
// Threads: a SerialPort is owned by one data link (shared pointers keep it
// alive while the receive thread still holds it). The data link serialises
// _Open, _Close, _Read and _Write with its own mutex; _WaitEvent,
// _WaitEventResult, _BytesWaiting, _SetBaud and _SetAsyncEvent run without
// it, the first three on the receive thread, _SetAsyncEvent from any thread
// (it is how Stop wakes the receive thread). The listing functions may be
// called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OSWrapper::Serials {

// The error code of an event wait that has started but not yet seen an
// event (the value Windows calls ERROR_IO_PENDING; the command layer above
// relies on the number).
constexpr int kErrorIoPending = 997;

struct PortInfo {
    std::string name;          // for example COM5
    std::string friendlyName;  // as a device manager shows it, for example "XYZ USB Modem (COM5)"
    std::string hardwareId;    // for example USB\VID_1234&PID_5678&MI_02, or empty
};

// The port map directory ("ports.d" beside Setting.json) for every later
// listing in this process. Until it is set, "ports.d" in the current
// directory of the first listing is used.
void SetPortMapDir(const std::string& dir);

// Replaces ports by the serial ports present. False only when the system's
// device list cannot be read; ports is then empty.
[[nodiscard]] bool EnumSerialPort(std::vector<PortInfo>& ports);

// The device path behind a port name such as COM7; false when no port of
// that name is present (path is then left as it was).
[[nodiscard]] bool FindPortPath(const std::string& name, std::string& path);

// The code of the last failed serial operation on the calling thread: an OS
// error code (errno), or kErrorIoPending after a _WaitEvent that found
// nothing waiting.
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
    // Closes the port when it is still open.
    virtual ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the named port (looked up with FindPortPath) exclusively, raw
    // 8N1 at baud, with pending input and output discarded. False when the
    // name is empty, unknown, taken by another opener, or the line cannot
    // be set up; LastErrorCode() then says why.
    [[nodiscard]] bool _Open(const std::string& name, int baud);
    // Discards unread input and closes; always true.
    bool _Close();
    // Writes all size bytes, waiting for room up to the write time-out.
    // Answers the count written: less than size (0 when not open) is a
    // failure, with LastErrorCode() set.
    [[nodiscard]] uint64_t _Write(const uint8_t* data, uint64_t size);
    // Reads what has arrived, at most size bytes, without waiting. Answers
    // the count read; 0 when nothing was there, the port is not open or the
    // line failed (LastErrorCode() then set).
    [[nodiscard]] uint64_t _Read(uint8_t* buffer, uint64_t size);
    // Hex dump of a block to the log at info level ("Send" or "Recv").
    void LogBufData(bool isSend, const uint8_t* data, uint64_t size);

    // Changes the line rate in place; false (LastErrorCode() set) when the
    // port is not open or the rate is refused.
    [[nodiscard]] bool _SetBaud(int baud);
    // Bytes received and not yet read; false when not open or the line failed.
    [[nodiscard]] bool _BytesWaiting(uint32_t& count);

    // The event wait of the receive thread, in two steps:
    //   _WaitEvent: true when bytes are already waiting (read them). Otherwise
    //   false, and LastErrorCode() tells which: kErrorIoPending means the wait
    //   is pending, so call _WaitEventResult; any other code means the line
    //   hung up or failed.
    //   _WaitEventResult: blocks until bytes arrive or _SetAsyncEvent is
    //   called (both true), or the line hangs up or fails (false,
    //   LastErrorCode() set).
    // A _SetAsyncEvent that comes before the wait is not lost: the next
    // _WaitEventResult returns at once.
    [[nodiscard]] bool _WaitEvent();
    [[nodiscard]] bool _WaitEventResult();
    // Ends a pending or the next _WaitEventResult; false when not open.
    [[nodiscard]] bool _SetAsyncEvent();

    std::string _portName;
    std::atomic<bool> _opened{false};
    CommTimeouts _timeouts{0xFFFFFFFF, 0, 0, 1, 2000};
    std::atomic<uint32_t> _baudRate{0};

private:
    [[nodiscard]] bool _SetState(int baud);
    [[nodiscard]] bool _CreateEventHandles();
    void _CloseHandles();

    // The platform's handles: the port and the event-wait signal.
    struct Native;
    std::unique_ptr<Native> _native;
};

}  // namespace OSWrapper::Serials
