// SPDX-License-Identifier: Apache-2.0
// The byte channel through which the command layer reaches a device.
//
// Ownership: a data link is made by its connection and shared (shared
// pointers) by the connection, the command layer and its receive thread;
// the last holder closes a link that is still open. The link owns the
// port behind it.
//
// Threads: Open, Close and Write are serialised by the link and may come
// from any thread (the job thread writes). One thread at a time reads (the
// receive thread); a read waits without holding up a write. StopRead may
// come from any thread and is how a stop ends a waiting read; Close ends a
// read in progress before it closes the port. SetOption and GetOption may
// run beside a read.
#pragma once

#include <cstdint>
#include <string>

#include "support/read_result.h"

namespace DataLinks {

enum DataLinkOption { OPTION_BAUDRATE = 1 };

using Support::kReadForever;
using Support::ReadEnd;
using Support::ReadResult;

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
    // Writes all size bytes; the count written. Less than size is a failure.
    [[nodiscard]] virtual uint64_t Write(const uint8_t* data, uint64_t size) = 0;
    // Waits until bytes arrive, timeout_ms passes (kReadForever: never),
    // StopRead is called or the line fails, then reads what has arrived, at
    // most size bytes. A closed link answers Failed at once.
    [[nodiscard]] virtual ReadResult Read(uint8_t* buffer, uint64_t size, uint32_t timeout_ms) = 0;
    // Ends the read in progress, or the next one when none is (a stop is
    // never lost, and it ends one read); false when the link is not open.
    [[nodiscard]] virtual bool StopRead() = 0;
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
    // Names the port and the rate for the next Open; false for an empty name.
    [[nodiscard]] virtual bool SetPortInfo(const std::string& name, int baud) = 0;
    // Since the last Open, a read or a write found the line hung up or
    // failing: the device behind it went away. A link that cannot tell
    // answers false.
    virtual bool LineFailed() { return false; }
};

}  // namespace DataLinks
