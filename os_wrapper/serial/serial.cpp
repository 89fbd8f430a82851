// SPDX-License-Identifier: Apache-2.0
// The platform-independent part of the download port: its state, the
// time-out values, the log lines and the hex dump of every block sent or
// received, and the look-up of a port's device path in the listing. The
// platform calls are behind NativePort.
#include "os_wrapper/serial/serial.h"

#include <spdlog/spdlog.h>

#include "os_wrapper/serial/serial_native.h"
#include "support/console.h"
#include "support/file_logger.h"
#include "support/hex_text.h"

namespace OSWrapper::Serials {

bool FindPortPath(const std::string& name, std::string& path) {
    std::vector<PortInfo> present;
    static_cast<void>(EnumSerialPort(present));
    for (const PortInfo& port : present) {
        if (port.name == name) {
            path = port.path;
            return true;
        }
    }
    return false;
}

SerialPort::SerialPort() : _native(std::make_unique<NativePort>()) {
    Support::PrintLine("OSWrapper::Serials::SerialPort::SerialPort");
}

SerialPort::~SerialPort() {
    Support::PrintLine("OSWrapper::Serials::SerialPort::~SerialPort");
    if (_opened) {
        SPDLOG_INFO("[SerialPort::~SerialPort] Close serial port");
        _Close();
    }
}

bool SerialPort::_Open(const std::string& name, const std::string& path, int baud) {
    Support::PrintLine("OSWrapper::Serials::SerialPort::_Open:" + name);
    if (name.empty()) {
        Support::PrintLine("port empty");
        SPDLOG_ERROR("[SerialPort::_Open] port empty");
        return false;
    }
    _portName = name;
    _baudRate = static_cast<uint32_t>(baud);
    _lineFailed = false;
    if (const int error = _native->Open(name, path, baud)) {
        // The Windows call's name is the text operators know from this failure.
        Support::PrintLine("CreateFile error");
        SPDLOG_ERROR("[SerialPort::_Open] COM:{} CreateFile error {}", name, error);
        return false;
    }
    _timeouts = CommTimeouts{0xFFFFFFFF, 0, 0, 1, 2000};
    // Bytes left from an earlier session would be taken for replies.
    if (!_native->Purge(true)) {
        _native->Close();
        SPDLOG_ERROR("[SerialPort::_Open] COM:{} discarding what the line held failed", name);
        return false;
    }
    _opened = true;
    SPDLOG_INFO("[SerialPort::_Open] Open");
    return true;
}

bool SerialPort::_Close() {
    if (_opened) {
        // Only the input is discarded: a write here has handed its bytes to
        // the driver, not to the line, and a last request must still go out.
        // A purge that fails leaves nothing to undo: the port closes either way.
        static_cast<void>(_native->Purge(false));
        _opened = false;
        _native->Close();
    }
    SPDLOG_INFO("[SerialPort::_Close] Close");
    return true;
}

uint64_t SerialPort::_Write(const uint8_t* data, uint64_t size) {
    if (!_opened) {
        SPDLOG_ERROR("port was not opened.");
        return 0;
    }
    const uint64_t timeout_ms = _timeouts.writeConstant + uint64_t{_timeouts.writeMultiplier} * size;
    int error = 0;
    const uint64_t written = _native->Write(data, size, timeout_ms, error);
    if (written != size) {
        if (error != NativePort::kWriteTimedOut) _lineFailed = true;
        SPDLOG_ERROR("[SerialPort::_Write() ] COM {}: {} of {} bytes written within {} ms, error {}", _portName,
                     written, size, timeout_ms, error);
    }
    LogBufData(true, data, size);
    return written;
}

ReadResult SerialPort::_Read(uint8_t* buffer, uint64_t size, uint32_t timeout_ms) {
    if (!_opened) {
        SPDLOG_ERROR("port was not opened.");
        return ReadResult{};
    }
    const ReadResult result = _native->Read(buffer, size, timeout_ms);
    if (result.end == ReadEnd::Failed) {
        _lineFailed = true;
        SPDLOG_ERROR("read data fail. errCode {}", result.error);
    }
    // Only the bytes that arrived: the rest of the buffer holds nothing read.
    if (result.end == ReadEnd::Data) LogBufData(false, buffer, result.count);
    return result;
}

bool SerialPort::_StopRead() { return _opened && _native->StopRead(); }

bool SerialPort::_SetBaud(int baud) {
    if (!_opened) return false;
    if (const int error = _native->SetBaud(baud)) {
        SPDLOG_ERROR("[SerialPort::_SetBaud] COM:{} rate {} refused, error {}", _portName, baud, error);
        return false;
    }
    _baudRate = static_cast<uint32_t>(baud);
    return true;
}

void SerialPort::LogBufData(bool isSend, const uint8_t* data, uint64_t size) {
    // Building the dump of a large block costs more than sending it, so skip
    // it entirely when no sink keeps info lines.
    if (!Support::DefaultLoggerKeeps(spdlog::level::info)) return;

    std::string text = fmt::format("[{}] : {} {} Bytes\n", _portName, isSend ? "Send" : "Recv", size);
    text.reserve(text.size() + (size / 16 + 1) * 68);
    for (uint64_t offset = 0; offset < size; offset += 16) {
        // Eleven spaces, the row number and a literal "0h: " read as the row's offset.
        fmt::format_to(std::back_inserter(text), "           {:07X}0h: ", offset / 16);
        const uint64_t row_end = std::min(size, offset + 16);
        for (uint64_t i = offset; i < row_end; ++i) {
            Support::AppendHexByte(text, data[i], Support::HexCase::Upper);
            text += ' ';
        }
        if (row_end - offset == 16) text += '\n';
    }
    SPDLOG_INFO("{}", text);
}

}  // namespace OSWrapper::Serials
