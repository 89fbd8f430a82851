// SPDX-License-Identifier: Apache-2.0
// tarn_station: the production station front end of tarn_core.
#include "report_command.h"
#include "station.h"

int main(int argc, char** argv) {
    bool help = false;
    const std::optional<Station::Options> options = Station::ParseOptions(argc, argv, help);
    if (!options) return help ? 0 : 2;
    return options->report ? Station::RunReport(*options) : Station::Run(*options);
}
