// SPDX-License-Identifier: Apache-2.0
// The platform half of a download port: one file per platform
// (serial_posix.cpp, serial_win32.cpp) implements this class on its own
// handles. Everything the platforms share (names, time-out values, log
// lines, open retries) stays above it, in SerialPort and the data link.
//
// Threads: Read may run while another thread calls Write, SetBaud or
// StopRead; Open, Close and Purge run while no Read is in progress.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "os_wrapper/serial/serial.h"

namespace OSWrapper::Serials {

class NativePort {
public:
    NativePort();
    ~NativePort();
    NativePort(const NativePort&) = delete;
    NativePort& operator=(const NativePort&) = delete;

    // Opens the port exclusively and sets the line to raw 8N1 at baud, with
    // no byte translated and no flow control. path is the device node (an
    // empty path is looked up by name, where the platform needs one).
    // Answers 0, or the platform's error code with nothing left open.
    [[nodiscard]] int Open(const std::string& name, const std::string& path, int baud);
    void Close();
    // Discards bytes received and not read, and with output also bytes
    // written and not yet sent.
    [[nodiscard]] bool Purge(bool output);
    // Writes all size bytes within timeout_ms; the count written, and when
    // it is short, the reason in error (kWriteTimedOut when time ran out).
    [[nodiscard]] uint64_t Write(const uint8_t* data, uint64_t size, uint64_t timeout_ms, int& error);
    // As SerialPort::_Read.
    [[nodiscard]] ReadResult Read(uint8_t* buffer, uint64_t size, uint32_t timeout_ms);
    [[nodiscard]] bool StopRead();
    // Answers 0 or the platform's error code.
    [[nodiscard]] int SetBaud(int baud);

    // The error a write answers when its time ran out: the line is slow,
    // not gone.
    static const int kWriteTimedOut;

private:
    struct Handles;
    std::unique_ptr<Handles> _handles;
};

}  // namespace OSWrapper::Serials
