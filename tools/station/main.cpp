// tarn_station: the production station front end of tarn_core.
#include "station.h"

int main(int argc, char** argv) {
    bool help = false;
    const std::optional<Station::Options> options = Station::ParseOptions(argc, argv, help);
    if (!options) return help ? 0 : 2;
    return Station::Run(*options);
}
