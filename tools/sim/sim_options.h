// SPDX-License-Identifier: Apache-2.0
// Command-line options of tarn_sim: which port it attaches as, what its flash
// holds, how it answers, and which faults it injects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"

namespace Sim {

struct PortIdentity {
    std::string name;  // "COM" + number
    std::string friendlyName;
    std::string hardwareId;
};

struct Options {
    std::string configDir;
    PortIdentity download;
    std::optional<PortIdentity> at;           // set: start as the AT port of a device in normal mode
    std::optional<std::string> stationReply;  // answer to "AT^STATION=..."; none: stay silent
    std::string flashFile;
    std::string flashDir;
    bool startInDownloader = false;
    std::string uid = "SIM0123456789ABCDEF";
    uint16_t ptableAnswer = 0x80;
    FaultPlan faults;
    std::string summaryFile;
    std::string readyFile;
    std::string winePrefix;  // a Wine prefix that sees the port as its COM name too
    std::optional<int> exitOnCloseMs;  // grace time once the host closed the port
    std::vector<uint32_t> replugGapsMs;  // plugged in again this long after each time the host closed the port
    uint32_t lineBaud = 0;             // pace the line at this rate; 0: as fast as the host goes
    bool verbose = false;
};

// Parses argv; on a bad option prints the reason and the usage to stderr and
// answers nothing. "--help" prints the usage and
// "--version" the version, and exits.
std::optional<Options> ParseOptions(int argc, char** argv);

}  // namespace Sim
