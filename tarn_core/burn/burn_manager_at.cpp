// The AT step: a device running its normal firmware is asked, through its AT
// port, to restart into download mode (after a station check when one is set).
#include <spdlog/spdlog.h>

#include <cstring>

#include "burn/burn_manager.h"
#include "os_wrapper/at_serial/at_serial.h"
#include "support/error_code.h"

namespace Burn {
namespace {

constexpr size_t kAnswerSize = 166;

// The whole text was written.
bool WriteCommand(OSWrapper::ATSerial::ATSerialPort& port, const std::string& text) {
    return port.WriteStr(text) == text.size();
}

}  // namespace

bool BurnManager::sendATCommand(const std::string& portName, uint32_t port) {
    if (!_watch_settings.autoDownload) {
        SPDLOG_INFO("[BurnManager::sendATCommand] Not WRITE AT, Because AutoDL is zero!");
        return true;
    }
    OSWrapper::ATSerial::ATSerialPort at_port;
    if (!at_port.OpenSyn(portName)) {
        SPDLOG_ERROR("[BurnManager::sendATCommand] at_port.OpenSyn FAIL ");
        RecordPortError(port, Errors::PCK_ERR_PORT_OPEN);
        return false;
    }
    const std::string& station = _watch_settings.checkStation;
    if (!station.empty()) {
        if (!WriteCommand(at_port, "AT^STATION=" + station + "\r\n")) {
            at_port.Close();
            SPDLOG_ERROR("[BurnManager::sendATCommand] WRITE AT FAIL ");
            RecordPortError(port, Errors::PCK_ERR_WRITE_AT);
            return false;
        }
        SPDLOG_INFO("[BurnManager::sendATCommand] WRITE AT PASS ");
        char answer[kAnswerSize] = {};
        // The answer is read as it comes, up to its first line (a device
        // answers after the query, never at once); the buffer keeps its last
        // zero. What came is checked in either case.
        static_cast<void>(at_port.ReadAnswer(answer, sizeof answer - 1, at_port.kAnswerWaitMs));
        if (std::strstr(answer, (station + ",3").c_str()) == nullptr) {
            at_port.Close();
            SPDLOG_ERROR("[BurnManager::sendATCommand] ERR: Not Calibration Not Update ");
            RecordPortError(port, Errors::PCK_ERR_CHECK_STATION);
            return false;
        }
    }
    const bool written = WriteCommand(at_port, "AT^AUTODL\r\n");
    at_port.Close();
    if (!written) {
        SPDLOG_ERROR("[BurnManager::sendATCommand] WRITE 'AT^AUTODL' FAIL ");
        RecordPortError(port, Errors::PCK_ERR_WRITE_AT);
        return false;
    }
    SPDLOG_ERROR("[BurnManager::sendATCommand] WRITE 'AT^AUTODL' PASS ");
    return true;
}

}  // namespace Burn
