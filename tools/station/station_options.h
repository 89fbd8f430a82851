// Command line of tarn_station.
#pragma once

#include <optional>
#include <string>

namespace Station {

struct Options {
    std::string pkg;                // the package to burn
    std::string configDir = ".";    // Setting.json, ports.d, and everything a run writes
    bool json = false;              // events as JSON lines on standard output
    std::optional<unsigned> count;  // end after this many devices
    unsigned verifyEvery = 0;       // read back every Nth device's partitions (0: none)
};

// Parses argv. On a bad command line prints the reason and the usage to
// stderr and answers nothing; "--help" prints the usage to stdout and sets help.
std::optional<Options> ParseOptions(int argc, char** argv, bool& help);

}  // namespace Station
