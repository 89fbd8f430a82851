// SPDX-License-Identifier: Apache-2.0
#include "connection/at_command.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "os_wrapper/at_serial/at_serial.h"
#include "support/error_code.h"

namespace Connections {
namespace {

constexpr size_t kAnswerSize = 166;

// The whole text was written.
bool WriteCommand(OSWrapper::ATSerial::ATSerialPort& port, const std::string& text) {
    return port.WriteStr(text) == text.size();
}

}  // namespace

int SwitchToDownloadMode(const std::string& portName, const std::string& station) {
    OSWrapper::ATSerial::ATSerialPort at_port;
    if (!at_port.OpenSyn(portName)) {
        SPDLOG_ERROR("[AT] at_port.OpenSyn FAIL ");
        return Errors::PCK_ERR_PORT_OPEN;
    }
    if (!station.empty()) {
        if (!WriteCommand(at_port, "AT^STATION=" + station + "\r\n")) {
            at_port.Close();
            SPDLOG_ERROR("[AT] WRITE AT FAIL ");
            return Errors::PCK_ERR_WRITE_AT;
        }
        SPDLOG_INFO("[AT] WRITE AT PASS ");
        char answer[kAnswerSize] = {};
        // The answer is read as it comes, up to its first line (a device
        // answers after the query, never at once); the buffer keeps its last
        // zero. What came is checked in either case.
        static_cast<void>(at_port.ReadAnswer(answer, sizeof answer - 1, at_port.kAnswerWaitMs));
        if (std::strstr(answer, (station + ",3").c_str()) == nullptr) {
            at_port.Close();
            SPDLOG_ERROR("[AT] ERR: Not Calibration Not Update ");
            return Errors::PCK_ERR_CHECK_STATION;
        }
    }
    const bool written = WriteCommand(at_port, "AT^AUTODL\r\n");
    at_port.Close();
    if (!written) {
        SPDLOG_ERROR("[AT] WRITE 'AT^AUTODL' FAIL ");
        return Errors::PCK_ERR_WRITE_AT;
    }
    SPDLOG_ERROR("[AT] WRITE 'AT^AUTODL' PASS ");
    return 0;
}

}  // namespace Connections
