// SPDX-License-Identifier: Apache-2.0
// zel_factory.bin: record bytes for station lists and the file with its checksum.
#include "buildpkg/factory_file.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "buildpkg/pkg_checksum.h"
#include "package_fixture.h"
#include "support/internet_checksum.h"

namespace PackageTest {
namespace {

// Gives the bytes as a string, so they can be compared with literals and read with GetLe.
std::string Record(const std::vector<std::string>& stations) {
    const std::vector<uint8_t> bytes = BuildPkg::FactoryRecord(stations);
    return std::string(bytes.begin(), bytes.end());
}

TEST(FactoryFileTest, RecordBytesForStationLists) {
    // The lengths are passed because the literals contain zero bytes. 2 + 7 + 15 + 2 gives 26
    // bytes, and the first field, 0x1A, is that same 26.
    const std::string head_empty = std::string("\x1A\x00station", 9) + std::string(15, '\0') + std::string("\0\0", 2);
    EXPECT_EQ(Record({}), head_empty);

    const std::string two = Record({"SMT", std::string(30, 'N')});
    ASSERT_EQ(two.size(), 26u + 48u);
    // The first field counts the whole record, 26 + 2 * 24 = 74; the one at offset 24 counts only
    // the entries, 48.
    EXPECT_EQ(GetLe(two, 0, 2), 74u);
    EXPECT_EQ(GetLe(two, 24, 2), 48u);
    // An entry is 24 bytes: the station's index, then the name padded with zeros.
    EXPECT_EQ(two.substr(26, 24), std::string("\x00SMT", 4) + std::string(20, '\0'));
    EXPECT_EQ(two.substr(50, 24), std::string("\x01", 1) + std::string(22, 'N') + std::string(1, '\0'))
        << "a 30-character name is cut to 22 and the entry ends in 0";

    // Six more than the 64 stations a record takes; the rest are left out.
    std::vector<std::string> many;
    for (int i = 0; i < 70; ++i) many.push_back("S" + std::to_string(i));
    const std::string full = Record(many);
    ASSERT_EQ(full.size(), 26u + 24u * 64u);
    EXPECT_EQ(GetLe(full, 0, 2), 26u + 24u * 64u);
    // The last entry has index 63, or 0x3F, and starts at 26 + 24 * 63 = 1538.
    EXPECT_EQ(full.substr(26 + 24 * 63, 4), std::string("\x3FS63", 4));
}

TEST(FactoryFileTest, FileEndsWithItsInternetChecksum) {
    TempDir dir;
    std::vector<std::string> stations;
    std::string list;
    for (int i = 0; i < 70; ++i) {
        stations.push_back("S" + std::to_string(i));
        // Builds the JSON array in step with the vector, so both name the same 70 stations.
        list += (i ? ",\"" : "\"") + stations.back() + "\"";
    }
    WriteFile(dir / "Factory.json", "{\"station\": [" + list + "]}");

    std::ostringstream log;
    // The default logger is global. It is put back before the first assertion, since a failing
    // ASSERT returns at once and would leave the logger writing to a destroyed stream.
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
    // StationsIn returns a function; the second pair of parentheses calls it, which reads
    // Factory.json at that moment.
    const bool made = BuildPkg::MakeFactoryFile(dir / "zel_factory.bin", StationsIn(dir.Path())());
    spdlog::set_default_logger(previous);
    ASSERT_TRUE(made);
    EXPECT_NE(log.str().find("6 dropped"), std::string::npos) << log.str();

    const std::string bytes = ReadFile(dir / "zel_factory.bin");
    ASSERT_EQ(bytes.size(), 26u + 24u * 64u + 2u);
    EXPECT_EQ(bytes.substr(0, bytes.size() - 2), Record(stations));
    // Summing a record together with its own checksum gives zero.
    EXPECT_EQ(Support::InternetChecksum(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    // The checksum is stored lowest byte first and covers everything before it.
    const uint16_t stored = static_cast<uint16_t>(GetLe(bytes, bytes.size() - 2, 2));
    EXPECT_EQ(stored, Support::InternetChecksum(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 2));

    WriteFile(dir / "Factory.json", "not json");
    ASSERT_TRUE(BuildPkg::MakeFactoryFile(dir / "zel_factory.bin", StationsIn(dir.Path())()))
        << "a broken Factory.json gives no stations";
    // An empty record of 26 bytes and its checksum.
    EXPECT_EQ(ReadFile(dir / "zel_factory.bin").size(), 28u);
}

}  // namespace
}  // namespace PackageTest
