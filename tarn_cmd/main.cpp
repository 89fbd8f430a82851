// SPDX-License-Identifier: Apache-2.0
// tarn_cmd: burns one device on one port, or rewrites a package, by driving
// the direct exports of tarn_core.
#include <iostream>

#include "cmd_options.h"
#include "console_identity.h"
#include "console_flows.h"
#include "tarn_api.h"

int main(int argc, char** argv) {
    CmdOptions options;
    if (!ParseCommandLine(argc, argv, options)) return -1;

    std::cout << " Exe dir is : " << options.exePath << std::endl;
    if (!PathExists(options.exePath)) {
        std::cout << " Exe dir : " << options.exePath << "does not exist! " << std::endl;
        return -1;
    }
    ConsoleRecords records(options);
    ConsoleIdentity identity;
    // A layout that cannot be kept to burns nothing: every device would
    // come off the line alike, or without its identity on record.
    if (!options.build && (!identity.Prepare(options) || !identity.Install())) {
        std::cout << "DoadLoad Failure: " << options.pkgPath << std::endl;
        return 2;
    }
    bool refused = false;
    if (options.build) {
        DoBuild(options);
    } else {
        refused = DoDownload(options, records, identity) == DownloadEnd::kRefused;
    }
    TARN_API_Exit();
    if (refused) return 2;
    // A job without its record is a hole in the records: the caller must know.
    return records.Failed() ? 3 : 0;
}
