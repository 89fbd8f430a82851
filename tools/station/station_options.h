// SPDX-License-Identifier: Apache-2.0
// Command line of tarn_station.
#pragma once

#include <optional>
#include <string>

namespace Station {

// Where the dashboard listens (--http[=ADDR:PORT]).
struct HttpAddress {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: any free port (the station names it on standard error)
};

// --records=off: no job records at all.
inline constexpr const char* kRecordsOff = "off";

struct Options {
    std::string pkg;                  // the package to burn
    std::string configDir = ".";      // Setting.json, ports.d, and everything a run writes
    bool json = false;                // events as JSON lines on standard output
    std::optional<unsigned> count;    // end after this many devices
    unsigned verifyEvery = 0;         // read back every Nth device's partitions (0: none)
    std::optional<HttpAddress> http;  // serve the dashboard
    std::string httpToken;            // file holding the dashboard's access token
    std::string records;              // file, postgresql://... or kRecordsOff; default records.db in configDir
    std::string station;              // the station's name in the records; default the host name
    std::string identity;             // the identity layout; default identity.json in configDir, if there
    unsigned identityLease = 100;     // line mode: devices' identities leased at a time

    // --report: figures from the records instead of a burn.
    bool report = false;
    std::string since, until;        // stored-time form; empty for no bound
    std::string format = "table";    // table, csv or json
    // Every job of one device, named by its UID, its serial number or one of
    // its MAC addresses (lowercase, as the records hold them); one at most.
    std::optional<std::string> uid, serial, mac;
};

// Parses argv. On a bad command line prints the reason and the usage to
// stderr and answers nothing; "--help" (the usage) and "--version" print to
// stdout, answer nothing and set help.
std::optional<Options> ParseOptions(int argc, char** argv, bool& help);

// Whether host is a loopback address (127.0.0.0/8, ::1 or "localhost").
bool IsLoopback(const std::string& host);

}  // namespace Station
