// SPDX-License-Identifier: Apache-2.0
// zel_factory.bin: the station table (Factory.json's) as the factory-data
// record that is burned in place of a package's "factory" member.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace BuildPkg {

constexpr size_t kMaxStations = 64;
constexpr const char* kFactoryFileName = "zel_factory.bin";

// The record without its trailing checksum: length, "station", table length
// and one 24-byte entry per station (index, then at most 22 name bytes).
// Only the first kMaxStations stations are used.
std::vector<uint8_t> FactoryRecord(const std::vector<std::string>& stations);

// Writes the record for the stations to path, followed by its RFC 1071
// checksum, never through a link at path. False when it cannot be written.
[[nodiscard]] bool MakeFactoryFile(const std::filesystem::path& path, const std::vector<std::string>& stations);

}  // namespace BuildPkg
