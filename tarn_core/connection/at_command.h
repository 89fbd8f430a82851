// SPDX-License-Identifier: Apache-2.0
// The AT step: a device running its normal firmware is asked, through its
// AT port, to restart into download mode, after a station check when one
// is set.
#pragma once

#include <string>

namespace Connections {

// Opens the AT port portName; when station is not empty, sends
// "AT^STATION=<station>" and requires "<station>,3" in the answer; then
// sends "AT^AUTODL". 0 when the device was asked to switch, else the code:
// 260 (port not opened), 271 (a command not written) or 270 (station check).
int SwitchToDownloadMode(const std::string& portName, const std::string& station);

}  // namespace Connections
