// SPDX-License-Identifier: Apache-2.0
// One download port: opened exclusively with fixed line settings, blocks of
// bytes written (with a time limit) and read (with a deadline and a stop),
// each block hex-dumped to the log. Also the listing of the serial ports
// present.
//
// The platform code sits behind serial_native.h, one file per platform;
// this class holds what every platform shares: the names, the time-out
// values, the log lines and the state.
//
// Threads: a SerialPort is owned by one data link, which serialises _Open,
// _Close and _Write with its own mutex and lets one thread at a time _Read.
// _Read runs concurrently with _Write and _SetBaud, never with _Open or
// _Close (the data link stops a read before it closes); _StopRead may come
// from any thread while the port object lives. The listing functions may
// be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/read_result.h"

namespace OSWrapper::Serials {

class NativePort;

struct PortInfo {
    std::string name;          // for example COM5
    std::string friendlyName;  // as a device manager shows it, for example "XYZ USB Modem (COM5)"
    std::string hardwareId;    // for example USB\VID_1234&PID_5678&MI_02, or empty
    // The device node behind the name where the platform opens ports by
    // path (Linux); empty where it opens them by name.
    std::string path;
    // Which device stands behind the name: it changes whenever another
    // device, or the same one plugged in again, takes the name, and stays
    // the same while the device stays. Empty where the platform cannot tell.
    std::string device;
};

// The port map directory ("ports.d" beside Setting.json) for every later
// listing in this process. Until it is set, "ports.d" in the current
// directory of the first listing is used.
void SetPortMapDir(const std::string& dir);

// Replaces ports by the serial ports present. False only when the system's
// device list cannot be read and the ports it holds cannot be told from
// ports gone (Windows' SetupAPI); ports is then empty. On Linux the port
// map is listed even where sysfs is absent.
[[nodiscard]] bool EnumSerialPort(std::vector<PortInfo>& ports);

// The device path behind a port name such as COM7; false when no port of
// that name is present (path is then left as it was).
[[nodiscard]] bool FindPortPath(const std::string& name, std::string& path);

// Read and write time-outs in milliseconds. The read values make a read
// return with whatever has arrived, never waiting for more once a byte is
// there; a write may take writeConstant plus writeMultiplier per byte.
struct CommTimeouts {
    uint32_t readInterval;
    uint32_t readMultiplier;
    uint32_t readConstant;
    uint32_t writeMultiplier;
    uint32_t writeConstant;
};

using Support::kReadForever;
using Support::ReadEnd;
using Support::ReadResult;

class SerialPort {
public:
    SerialPort();
    // Closes the port when it is still open.
    virtual ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the named port exclusively, raw 8N1 at baud, with pending input
    // and output discarded. path is the device node the listing found for
    // the name; empty to look it up now. False when the name is empty,
    // unknown, taken by another opener, or the line cannot be set up; the
    // log says why.
    [[nodiscard]] bool _Open(const std::string& name, const std::string& path, int baud);
    // Discards unread input and closes; always true.
    bool _Close();
    // Writes all size bytes, waiting for room up to the write time-out.
    // Answers the count written: less than size (0 when not open) is a failure.
    [[nodiscard]] uint64_t _Write(const uint8_t* data, uint64_t size);
    // Waits until bytes arrive, timeout_ms passes (kReadForever: never),
    // _StopRead is called or the line fails, then reads what has arrived,
    // at most size bytes. A port that is not open answers Failed at once.
    [[nodiscard]] ReadResult _Read(uint8_t* buffer, uint64_t size, uint32_t timeout_ms);
    // Ends the _Read in progress, or the next one when none is: a stop is
    // never lost, and it ends one read. False when the port is not open.
    [[nodiscard]] bool _StopRead();
    // Changes the line rate in place; false when the port is not open or
    // the rate is refused.
    [[nodiscard]] bool _SetBaud(int baud);
    // Hex dump of a block to the log at info level ("Send" or "Recv").
    void LogBufData(bool isSend, const uint8_t* data, uint64_t size);

    bool IsOpen() const { return _opened; }
    // A read or a write since the last _Open found the line hung up or
    // failing (a time-out is neither): the device behind the port went away.
    bool LineFailed() const { return _lineFailed; }
    // The line rate in effect, 0 before the first _Open.
    uint32_t BaudRate() const { return _baudRate; }

    std::string _portName;

private:
    std::atomic<bool> _opened{false};
    std::atomic<bool> _lineFailed{false};
    CommTimeouts _timeouts{0xFFFFFFFF, 0, 0, 1, 2000};
    std::atomic<uint32_t> _baudRate{0};
    std::unique_ptr<NativePort> _native;  // the platform's half (serial_native.h)
};

}  // namespace OSWrapper::Serials
