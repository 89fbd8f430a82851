// SPDX-License-Identifier: Apache-2.0
// A working directory for burning tarn_sim devices: settings, generated
// images, a package made by tarn_pack from them, the simulators, and what
// their summaries say the devices hold.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/sim_process.h"
#include "common/spawn.h"
#include "common/temp_dir.h"

namespace BurnTest {

namespace fs = std::filesystem;

// Each test gets a fresh directory that links the whole chain from images to burned devices. SetUp
// writes the settings, the seeded random images, the package built from them and flash.json, which
// describes a device's partitions before a burn. A test then starts simulators with Plug, runs
// tarn_cmd against them with Burn, and compares the results with ExpectBurned. That check sets the
// CRCs in a simulator's summary against CRCs computed here from the same images, so both sides
// must agree on the partition sizes.
constexpr const char* kPackage = "burn.pkg";
// 1 << 20 is 1048576, the app partition's size in flash.json and 0x100000 in the manifest; change
// all three together.
constexpr size_t kAppSize = 1 << 20;
constexpr size_t kFsSize = 512 << 10;

// The standard fixes mt19937's output, so a seed gives the same bytes in every run.
inline std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    for (char& b : bytes) b = static_cast<char>(gen());
    return bytes;
}

// The CRC-32 the simulator reports for a partition holding image, the rest erased.
inline uint32_t PartitionCrc(std::string image, size_t size) {
    // For app, 300000 image bytes are followed by 748576 bytes of 0xFF. An image longer than size
    // would be cut.
    image.resize(size, '\xFF');
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(image.data()), static_cast<uInt>(size)));
}

class BurnFixture : public testing::Test {
protected:
    void SetUp() override {
        fs::create_symlink(TARN_BIN_DIR "/tarn_cmd", Dir() / "tarn_cmd");
        WriteSettings(R"("BurnPortFilter": "Sim USB")");
        TestSupport::WriteFile(Dir() / "fdl.bin", fdl);
        TestSupport::WriteFile(Dir() / "app.bin", app);
        TestSupport::WriteFile(Dir() / "fs.bin", fsImage);
        TestSupport::WriteFile(Dir() / "app_before.bin", appBefore);
        // The images must be on disk by now, since tarn_pack opens them by these relative names.
        MakePackage(R"({"project": "flow", "members": [
            {"id": "init", "type": "INIT"},
            {"id": "fdl", "type": "DL", "file": "fdl.bin", "base": "0x80000000"},
            {"id": "app", "type": "CODE", "file": "app.bin", "part_id": "app", "size": "0x100000"},
            {"id": "fs", "type": "FS", "file": "fs.bin", "part_id": "fs", "size": "0x80000"},
            {"id": "nv", "type": "ERASEPART", "part_id": "fs", "size": "0x80000", "erase": 2, "select": 0}]})");
        // The app partition starts with other content, so a burn that leaves it untouched fails
        // ExpectBurned.
        TestSupport::WriteFile(Dir() / "flash.json", R"({"partitions": [{"id": "ptable", "size": 4096},
            {"id": "calibration", "size": 65536}, {"id": "factory", "size": 65536},
            {"id": "app", "size": 1048576, "file": "app_before.bin"}, {"id": "fs", "size": 524288}]})");
    }

    fs::path Dir() const { return _dir.Path(); }

    // Setting.json with the packet sizes and log level of every test and the
    // extra members given (JSON members without the braces).
    void WriteSettings(const std::string& extra) {
        // The text before extra ends in a comma, so extra needs at least one member. Each call
        // replaces the whole file, including the BurnPortFilter that SetUp wrote.
        TestSupport::WriteFile(Dir() / "Setting.json",
                               R"({"Setting": {"Level": "4", "MdlSize": "4096", "CodeSize": "4096", )" + extra + "}}");
    }

    void MakePackage(const std::string& manifest) {
        TestSupport::WriteFile(Dir() / "manifest.json", manifest);
        const auto made = TestSupport::Spawn(TARN_BIN_DIR "/tarn_pack",
                                             {"tarn_pack", "create", "manifest.json", kPackage}, Dir().string());
        // A failure returns from this method only; GoogleTest skips the test body when it happens
        // during SetUp.
        ASSERT_EQ(made.ExitCode(), 0) << made.out << made.err;
    }

    std::unique_ptr<SimHarness::SimProcess> Plug(const std::string& com, std::vector<std::string> extra = {}) {
        extra.push_back("--flash=" + (Dir() / "flash.json").string());
        auto sim = std::make_unique<SimHarness::SimProcess>(Dir(), com, extra);
        // ASSERT_TRUE cannot be used in a function that returns a value, so the caller gets the
        // object even when this fails.
        EXPECT_TRUE(sim->WaitReady());
        return sim;
    }

    TestSupport::ProcessResult Burn(int port, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {(Dir() / "tarn_cmd").string(), std::string("--pkg=") + kPackage,
                                         "--port=" + std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        return TestSupport::Spawn(TARN_BIN_DIR "/tarn_cmd", args, Dir().string());
    }

    // Partition id -> CRC-32 from the simulator's summary.
    static std::map<std::string, uint32_t> Partitions(const SimHarness::SimProcess& sim) {
        std::map<std::string, uint32_t> crcs;
        cJSON* summary = cJSON_Parse(sim.SummaryText().c_str());
        const cJSON* part = nullptr;
        cJSON_ArrayForEach(part, cJSON_GetObjectItem(summary, "partitions")) {
            // A CRC can exceed the int range, where cJSON clamps valueint; a double holds all
            // 32-bit values exactly.
            crcs[cJSON_GetObjectItem(part, "id")->valuestring] =
                static_cast<uint32_t>(cJSON_GetObjectItem(part, "crc32")->valuedouble);
        }
        cJSON_Delete(summary);
        return crcs;
    }

    static int Counter(const SimHarness::SimProcess& sim, const char* name) {
        cJSON* summary = cJSON_Parse(sim.SummaryText().c_str());
        const cJSON* value = cJSON_GetObjectItem(cJSON_GetObjectItem(summary, "counts"), name);
        // A missing counter and an unreadable summary both give 0.
        const int count = cJSON_IsNumber(value) ? value->valueint : 0;
        cJSON_Delete(summary);
        return count;
    }

    // The device holds the package's images.
    void ExpectBurned(const SimHarness::SimProcess& sim) const {
        const auto crcs = Partitions(sim);
        // at() throws when the partition is missing, which fails the test instead of comparing
        // with a default 0.
        EXPECT_EQ(crcs.at("app"), PartitionCrc(app, kAppSize)) << sim.PortName();
        EXPECT_EQ(crcs.at("fs"), PartitionCrc(fsImage, kFsSize)) << sim.PortName();
    }

    // The seeds differ because with a shared one the shorter image would be a prefix of the
    // longer.
    const std::string fdl = RandomBytes(20000, 1);
    const std::string app = RandomBytes(300000, 2);
    const std::string fsImage = RandomBytes(100000, 3);
    const std::string appBefore = RandomBytes(70000, 4);

private:
    TestSupport::TempDir _dir;
};

}  // namespace BurnTest
