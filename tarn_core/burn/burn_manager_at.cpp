// SPDX-License-Identifier: Apache-2.0
// The AT step of the manager: a device that shows up on its AT port is asked
// to restart into download mode, when the settings ask for it.
#include <spdlog/spdlog.h>

#include "burn/burn_manager.h"
#include "connection/at_command.h"

namespace Burn {

bool BurnManager::sendATCommand(const std::string& portName, uint32_t port) {
    if (!_watch_settings.autoDownload) {
        SPDLOG_INFO("[BurnManager::sendATCommand] Not WRITE AT, Because AutoDL is zero!");
        return true;
    }
    const int code = Connections::SwitchToDownloadMode(portName, _watch_settings.checkStation);
    if (code == 0) return true;
    RecordPortError(port, code, portName);
    return false;
}

}  // namespace Burn
