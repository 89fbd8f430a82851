// SPDX-License-Identifier: Apache-2.0
#include "connection/ports.h"

#include "os_wrapper/serial/serial.h"

namespace Connections {

// Passes the folder on unchanged, sparing callers the OS wrapper's header.
void SetPortMapDir(const std::string& dir) { OSWrapper::Serials::SetPortMapDir(dir); }

}  // namespace Connections
