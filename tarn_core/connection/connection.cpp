// SPDX-License-Identifier: Apache-2.0
#include "connection/connection.h"

#include <spdlog/spdlog.h>

#include "datalink/serial_datalink.h"

namespace Connections {

Connection::~Connection() {
    // An open link is closed here even if someone else still shares the pointer; the reset below
    // only gives up this object's share.
    if (_datalink && _datalink->IsOpen()) {
        SPDLOG_INFO("[~Connection()] _datalink->Close() Close");
        if (!_datalink->Close()) SPDLOG_WARN("[~Connection()] closing the port failed");
    }
    _datalink.reset();
}

SerialPortConnection::SerialPortConnection(const std::string& name, int baud, const std::string& path) {
    auto link = std::make_shared<DataLinks::SerialDataLink>();
    // When SetPortInfo refuses, _datalink stays null, so users must test it first.
    if (!link->SetPortInfo(name, baud)) return;
    link->SetDevicePath(path);
    _datalink = link;
}

}  // namespace Connections
