// The byte channel through which the command layer reaches a device.
//
// Ownership: a data link is made by its connection and shared (shared
// pointers) by the connection, the command layer and its receive thread;
// the last holder closes a link that is still open. The link owns the
// port behind it.
//
// Threads: Open, Close, Read and Write are serialised by the link's own
// mutex and may come from any thread (the job thread writes, the receive
// thread reads). The event wait (WaitEvent, GetLastErrorCode,
// WaitEventResult) and BytesAvailable run without that mutex on the
// receive thread only; SetAsyncEvent may come from any thread and is how a
// stop ends the wait. SetOption and GetOption run without the mutex too.
//
// The event wait is a two-step handshake kept from the platform it was
// first written for:
//   1. WaitEvent: true when bytes are already waiting (read them now).
//   2. Otherwise GetLastErrorCode tells why: kErrorIoPending (997) means
//      the wait is pending, so call WaitEventResult, which blocks until
//      bytes arrive or SetAsyncEvent is called (true), or the line fails
//      (false). Any other code means the line hung up or failed; the
//      receive thread counts it against its failure budget.
// A SetAsyncEvent that comes before WaitEventResult is not lost.
#pragma once

#include <cstdint>
#include <string>

#include "os_wrapper/serial/serial.h"

namespace DataLinks {

enum DataLinkOption { OPTION_BAUDRATE = 1 };

// GetLastErrorCode's answer while an event wait is pending.
using OSWrapper::Serials::kErrorIoPending;

class DataLink {
public:
    virtual ~DataLink() = default;
    // A fixed name of the link's kind, for logs.
    virtual std::string TypeName() = 0;
    // Opens the port named by SetPortInfo, with retries; false when every
    // attempt failed.
    [[nodiscard]] virtual bool Open() = 0;
    // Closes the port when it is open; false when closing failed.
    [[nodiscard]] virtual bool Close() = 0;
    virtual bool IsOpen() = 0;
    // Reads what has arrived, at most size bytes, without waiting; the count
    // read (0 when nothing came, the link is closed or the line failed).
    [[nodiscard]] virtual uint64_t Read(uint8_t* buffer, uint64_t size) = 0;
    // Writes all size bytes; the count written. Less than size is a failure.
    [[nodiscard]] virtual uint64_t Write(const uint8_t* data, uint64_t size) = 0;
    virtual bool Reserved1() = 0;
    // OPTION_BAUDRATE: changes the line rate in place (*value in bit/s);
    // false when the link is closed or the rate was refused, in which case
    // the old rate stays. Other options are accepted and ignored.
    [[nodiscard]] virtual bool SetOption(int option, int* value) = 0;
    // OPTION_BAUDRATE: the current line rate into *value; false (and 0) when
    // there is no port.
    [[nodiscard]] virtual bool GetOption(int option, int* value) = 0;
    virtual std::string GetPortName() = 0;
    // The rate the next Open uses.
    virtual int GetBaudrate() = 0;
    // Bytes received and not yet read into *count; false when there is no
    // open port or the line failed (*count is then 0).
    [[nodiscard]] virtual bool BytesAvailable(int unused, uint32_t* count) = 0;
    // Names the port and the rate for the next Open; false for an empty name.
    [[nodiscard]] virtual bool SetPortInfo(const std::string& name, int baud) = 0;
    // Step 1 of the event wait (above); *event_mask is 1 when bytes wait.
    [[nodiscard]] virtual bool WaitEvent(uint32_t* event_mask) = 0;
    // The code of the calling thread's last failed port operation.
    virtual int GetLastErrorCode() = 0;
    // Step 2 of the event wait (above); *count is always set to 0.
    [[nodiscard]] virtual bool WaitEventResult(uint32_t* count) = 0;
    // Ends a pending or the next WaitEventResult; false when there is no
    // open port.
    [[nodiscard]] virtual bool SetAsyncEvent() = 0;
    virtual uint64_t Reserved2() = 0;
};

}  // namespace DataLinks
