// SPDX-License-Identifier: Apache-2.0
// Test helpers for the serial layer: a configuration directory with its
// ports.d, and a pseudo-terminal whose far end the test plays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace TestSupport {

// A fresh configuration directory whose ports.d the port map reads; removed
// on destruction.
class ConfigDir {
public:
    ConfigDir();
    const std::filesystem::path& Path() const { return _dir.Path(); }
    std::filesystem::path PortsDir() const { return _dir / "ports.d"; }

private:
    TempDir _dir;
};

// A pseudo-terminal: the device side is the master, which the test holds;
// the serial layer opens the other end by the path put in ports.d.
class PtyDevice {
public:
    PtyDevice();
    ~PtyDevice();
    const std::string& SlavePath() const { return _slavePath; }
    int Master() const { return _master; }

    // Writes ports.d/<name>.json (atomically) describing this terminal.
    void Attach(const ConfigDir& config, const std::string& name, const std::string& friendly_name = "Test Port",
                const std::string& hardware_id = "USB\\VID_0000&PID_0001&MI_00");
    void Detach();
    // Closes the device side: the line hangs up and the slave path vanishes.
    // The slave stays open here until destruction, so that the terminal's
    // number is not handed to another test's terminal (a path that exists
    // again) while this one looks for it to be gone.
    void Hangup();

    void Write(const std::vector<uint8_t>& bytes);
    // Reads exactly n bytes, waiting up to a generous limit; fewer when the
    // limit passes (a failing test, not a measured time).
    std::vector<uint8_t> Read(size_t n);

private:
    int _master = -1;
    int _heldSlave = -1;
    std::string _slavePath;
    std::filesystem::path _mapFile;
};

std::vector<uint8_t> AllByteValues();

}  // namespace TestSupport
