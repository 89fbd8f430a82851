// SPDX-License-Identifier: Apache-2.0
// A connection to one device: holds the data link the command layer talks
// through. The last holder closes a link that is still open.
#pragma once

#include <memory>
#include <string>

#include "datalink/datalink.h"

namespace Connections {

class Connection {
public:
    virtual ~Connection();
    std::shared_ptr<DataLinks::DataLink> _datalink;
};

// A connection over a serial port; without a port name it has no data link.
// path is the device node the port listing found for the name, if known.
class SerialPortConnection : public Connection {
public:
    SerialPortConnection(const std::string& name, int baud, const std::string& path = "");
};

}  // namespace Connections
