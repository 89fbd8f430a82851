// SPDX-License-Identifier: Apache-2.0
// Everything before the first burn: the input checked, the process moved
// into the configuration directory, tarn_core loaded there, its settings and
// the package loaded through the JSON family.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "json_family.h"
#include "station_options.h"

namespace Station {

// The command line's paths, checked and made absolute.
struct Input {
    std::string pkg;
    std::string configDir;
    unsigned verifyEvery = 0;
    std::string identity;  // the identity layout: --identity, else identity.json when there is one; "" for none
};

struct Prepared {
    std::string project;     // the package's project name
    std::string packageSha256;  // of the package file, as the library read it
    std::string signature;      // "signed by <key id>", "unsigned", ...: the library's word on the package
    std::string signer;         // the key id that signed it; empty when unsigned
    std::string portFilter;  // "BurnPortFilter"
    int members = 0;
    std::map<std::string, uint64_t> codeSizes;  // the image size of each CODE member, by partition id
    std::string burnRequest;  // for BURN_START
};

// Each empty with a message for the operator in error when the input is bad.
std::optional<Input> CheckInput(const Options& options, std::string& error);
// Makes the configuration directory the current one, loads the library
// there, then the settings and the package.
std::optional<Prepared> Prepare(const Input& input, JsonFamily& api, std::string& error);

}  // namespace Station
