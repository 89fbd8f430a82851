// SPDX-License-Identifier: Apache-2.0
// Building zel_factory.bin from a station list.
#include "buildpkg/factory_file.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "support/byte_order.h"
#include "support/internet_checksum.h"
#include "support/out_file.h"

namespace BuildPkg {
namespace {

// Lays out the station table in one zero-filled buffer, so padding and name terminators need no
// code of their own. FactoryRecord cuts the list to what fits and returns the record;
// MakeFactoryFile warns about the stations cut off, appends a checksum over the whole record and
// writes both in one go.
constexpr size_t kEntrySize = 24;
constexpr size_t kNameBytes = 22;  // the entry's last byte always stays 0
constexpr size_t kRecordHead = 26;

}  // namespace

std::vector<uint8_t> FactoryRecord(const std::vector<std::string>& stations) {
    const size_t count = std::min(stations.size(), kMaxStations);
    std::vector<uint8_t> record(kRecordHead + kEntrySize * count, 0);
    // Counts the head but not the checksum added later: two stations give 26 + 48 = 74 here and 48
    // in the table length below. The limit of 64 stations gives 1562, well within 16 bits.
    Support::PutLe16(&record[0], static_cast<uint16_t>(record.size()));
    std::memcpy(&record[2], "station", 7);
    Support::PutLe16(&record[24], static_cast<uint16_t>(kEntrySize * count));
    for (size_t i = 0; i < count; ++i) {
        uint8_t* entry = &record[kRecordHead + kEntrySize * i];
        entry[0] = static_cast<uint8_t>(i);
        std::memcpy(entry + 1, stations[i].data(), std::min(stations[i].size(), kNameBytes));
    }
    return record;
}

bool MakeFactoryFile(const std::filesystem::path& path, const std::vector<std::string>& stations) {
    if (stations.size() > kMaxStations) {
        SPDLOG_WARN("Factory.json lists {} stations; only the first {} fit, {} dropped", stations.size(), kMaxStations,
                    stations.size() - kMaxStations);
    }
    std::vector<uint8_t> bytes = FactoryRecord(stations);
    uint8_t tail[2];
    Support::PutLe16(tail, Support::InternetChecksum(bytes.data(), bytes.size()));
    bytes.insert(bytes.end(), tail, tail + sizeof tail);

    Support::OutFile out;
    return out.Create(path) && out.Write(bytes.data(), bytes.size()) && out.Close();
}

}  // namespace BuildPkg
