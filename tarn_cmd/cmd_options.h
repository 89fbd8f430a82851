// SPDX-License-Identifier: Apache-2.0
// The options of tarn_cmd and the parsing of its command line.
#pragma once

#include <cstdint>
#include <string>

struct CmdOptions {
    std::string pkgPath;
    std::string partId;
    std::string imgPath;
    std::string newPkgPath;
    int32_t port = 24;
    int32_t devFlag = 0;  // 1 for "--dev=uart"
    bool build = false;
    bool reboot = false;
    bool verify = false;  // read every written partition back and compare
    std::string unusedPart = "NA";
    std::string dump;
    std::string exePath;  // the program's own path; its directory holds the settings
    std::string records;  // job records: a file or postgresql://...; none when empty
    std::string station;  // the station's name in the records; default the host name
    std::string identity;  // the identity layout; default identity.json beside the program, if there
};

// Fills `options` from the arguments, printing help, version and complaints.
// True when a flow is to run.
bool ParseCommandLine(int argc, char** argv, CmdOptions& options);
