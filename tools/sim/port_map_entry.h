// SPDX-License-Identifier: Apache-2.0
// The simulator's entry in <config-dir>/ports.d: while it exists the port
// monitor reports the port up.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

#include "sim_options.h"

namespace Sim {

class PortMapEntry {
public:
    PortMapEntry() = default;
    ~PortMapEntry() { Detach(); }
    PortMapEntry(const PortMapEntry&) = delete;
    PortMapEntry& operator=(const PortMapEntry&) = delete;

    // Written under a temporary name and renamed, so a reader never sees half
    // a file. With a Wine prefix, the prefix's dosdevices/comN link leads to
    // path and the entry names path as Windows programs in the prefix see
    // it (Z:\dev\pts\N), so that it disappears with the pseudo-terminal.
    bool Attach(const std::string& configDir, const PortIdentity& port, const std::string& path,
                const std::string& winePrefix, std::string& error);
    void Detach();
    const std::string& file() const { return _file; }

private:
    std::string _file;
    std::pair<dev_t, ino_t> _written{0, 0};  // the entry file as this device wrote it
    std::string _wineLink;  // the dosdevices link made for the entry, if any
};

}  // namespace Sim
