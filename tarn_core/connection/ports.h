// SPDX-License-Identifier: Apache-2.0
// What the layers above ask of the port listing: where the port map is read
// from.
#pragma once

#include <string>

namespace Connections {

// The folder of the port map ("ports.d") that lists simulated and mapped ports.
void SetPortMapDir(const std::string& dir);

}  // namespace Connections
