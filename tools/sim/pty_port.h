// SPDX-License-Identifier: Apache-2.0
// The device's end of a pseudo-terminal: the host opens the slave path as its
// serial port, the simulator reads and writes the master.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Sim {

class PtyPort {
public:
    PtyPort() = default;
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // Opens a new pair and puts the slave side in raw mode so no byte is
    // translated before the host has configured it.
    bool Open(std::string& error);
    void Close();  // the slave path disappears with the master
    bool IsOpen() const { return _master >= 0; }
    int fd() const { return _master; }
    const std::string& path() const { return _path; }

    // Writes everything, waiting at most timeoutMs for room; false when the
    // host stopped reading.
    bool WriteAll(const uint8_t* data, size_t size, int timeoutMs);
    // Our side's line speed; a pseudo-terminal carries bytes at any rate, so
    // this only mirrors what a device does after a baud change.
    bool SetBaud(uint32_t baud);

private:
    int _master = -1;
    std::string _path;
};

}  // namespace Sim
