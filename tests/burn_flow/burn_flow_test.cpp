// tarn_cmd burning a package made by tarn_pack into tarn_sim devices attached
// through ports.d: what the device holds afterwards, what was read back, and
// how a device fault, a removal or a late plug-in ends.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/file_contents.h"
#include "common/sim_process.h"
#include "common/spawn.h"
#include "common/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPackage = "burn.pkg";
constexpr size_t kAppSize = 1 << 20;
constexpr size_t kFsSize = 512 << 10;

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    for (char& b : bytes) b = static_cast<char>(gen());
    return bytes;
}

// The CRC-32 the simulator reports for a partition holding image, the rest erased.
uint32_t PartitionCrc(std::string image, size_t size) {
    image.resize(size, '\xFF');
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(image.data()), static_cast<uInt>(size)));
}

class BurnFlowTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_symlink(TARN_BIN_DIR "/tarn_cmd", Dir() / "tarn_cmd");
        TestSupport::WriteFile(
            Dir() / "Setting.json",
            R"({"Setting": {"Level": "4", "MdlSize": "4096", "CodeSize": "4096", "BurnPortFilter": "Sim USB"}})");
        TestSupport::WriteFile(Dir() / "fdl.bin", fdl);
        TestSupport::WriteFile(Dir() / "app.bin", app);
        TestSupport::WriteFile(Dir() / "fs.bin", fsImage);
        TestSupport::WriteFile(Dir() / "app_before.bin", appBefore);
        TestSupport::WriteFile(Dir() / "manifest.json", R"({"project": "flow", "members": [
            {"id": "init", "type": "INIT"},
            {"id": "fdl", "type": "DL", "file": "fdl.bin", "base": "0x80000000"},
            {"id": "app", "type": "CODE", "file": "app.bin", "part_id": "app", "size": "0x100000"},
            {"id": "fs", "type": "FS", "file": "fs.bin", "part_id": "fs", "size": "0x80000"},
            {"id": "nv", "type": "ERASEPART", "part_id": "fs", "size": "0x80000", "erase": 2, "select": 0}]})");
        TestSupport::WriteFile(Dir() / "flash.json", R"({"partitions": [{"id": "ptable", "size": 4096},
            {"id": "calibration", "size": 65536}, {"id": "factory", "size": 65536},
            {"id": "app", "size": 1048576, "file": "app_before.bin"}, {"id": "fs", "size": 524288}]})");
        const auto made = TestSupport::Spawn(TARN_BIN_DIR "/tarn_pack",
                                             {"tarn_pack", "create", "manifest.json", kPackage}, Dir().string());
        ASSERT_EQ(made.ExitCode(), 0) << made.out << made.err;
    }

    fs::path Dir() const { return _dir.Path(); }

    std::unique_ptr<SimHarness::SimProcess> Plug(const std::string& com, std::vector<std::string> extra = {}) {
        extra.push_back("--flash=" + (Dir() / "flash.json").string());
        auto sim = std::make_unique<SimHarness::SimProcess>(Dir(), com, extra);
        EXPECT_TRUE(sim->WaitReady());
        return sim;
    }

    TestSupport::ProcessResult Burn(int port, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {(Dir() / "tarn_cmd").string(), std::string("--pkg=") + kPackage,
                                         "--port=" + std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        return TestSupport::Spawn(TARN_BIN_DIR "/tarn_cmd", args, Dir().string());
    }

    // Partition id -> CRC-32, and the counters, from the simulator's summary.
    static std::map<std::string, uint32_t> Partitions(const SimHarness::SimProcess& sim) {
        std::map<std::string, uint32_t> crcs;
        cJSON* summary = cJSON_Parse(sim.SummaryText().c_str());
        const cJSON* part = nullptr;
        cJSON_ArrayForEach(part, cJSON_GetObjectItem(summary, "partitions")) {
            crcs[cJSON_GetObjectItem(part, "id")->valuestring] =
                static_cast<uint32_t>(cJSON_GetObjectItem(part, "crc32")->valuedouble);
        }
        cJSON_Delete(summary);
        return crcs;
    }

    static int Counter(const SimHarness::SimProcess& sim, const char* name) {
        cJSON* summary = cJSON_Parse(sim.SummaryText().c_str());
        const cJSON* value = cJSON_GetObjectItem(cJSON_GetObjectItem(summary, "counts"), name);
        const int count = cJSON_IsNumber(value) ? value->valueint : 0;
        cJSON_Delete(summary);
        return count;
    }

    const std::string fdl = RandomBytes(20000, 1);
    const std::string app = RandomBytes(300000, 2);
    const std::string fsImage = RandomBytes(100000, 3);
    const std::string appBefore = RandomBytes(70000, 4);

private:
    TestSupport::TempDir _dir;
};

TEST_F(BurnFlowTest, BurnsEveryPartitionAfterReadingThemBack) {
    auto sim = Plug("COM7");
    const auto run = Burn(7, {"--dump=all", "--reboot"});
    EXPECT_EQ(run.ExitCode(), 0);
    for (const char* line : {"[COM 7] Detected !", "DOWNLOADING", "DUMPING", "REBOOTING", "Download SUCCESS",
                             "DoadLoad Success: burn.pkg"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
    const auto crcs = Partitions(*sim);
    EXPECT_EQ(crcs.at("app"), PartitionCrc(app, kAppSize));
    EXPECT_EQ(crcs.at("fs"), PartitionCrc(fsImage, kFsSize));
    EXPECT_EQ(Counter(*sim, "launches"), 1);
    EXPECT_EQ(Counter(*sim, "resets"), 1);

    // The read-back ran before anything was written.
    const fs::path dump = Dir() / "COMS" / "COM_7" / "Dump";
    std::string before = appBefore;
    before.resize(kAppSize, '\xFF');
    EXPECT_EQ(TestSupport::ReadFile(dump / "dump_app.bin"), before);
    EXPECT_EQ(TestSupport::ReadFile(dump / "dump_FSfs.bin"), std::string(kFsSize, '\xFF'));
    const std::string uid_log = TestSupport::ReadFile(Dir() / "COMS/COM_7/UID/COM7_UID.csv");
    EXPECT_NE(uid_log.find(",ok\r\n"), std::string::npos) << uid_log;
}

// Each way a burn can go wrong ends with its code, the failure lines and no hang.
TEST_F(BurnFlowTest, DeviceFaultsEndTheJobWithTheirCode) {
    struct Case {
        std::vector<std::string> sim;
        const char* text;    // what the console shows for the job's end
        bool lastErrorLine;  // the library's own codes (257..268) are printed once more
    };
    // The downloader takes five data requests (0x02); the eighth is the app's third.
    const Case cases[] = {
        {{"--error=0x02:8:0x89"}, "ERROR PART", false},
        {{"--corrupt=0x02:8"}, "DEC ERROR", true},
        {{"--unplug-after=60000"}, "USB REMOVED", true},
    };
    for (const Case& c : cases) {
        auto sim = Plug("COM8", c.sim);
        const auto run = Burn(8);
        EXPECT_EQ(run.ExitCode(), 0);
        EXPECT_NE(run.out.find("DoadLoad Failure: burn.pkg"), std::string::npos) << c.text << "\n" << run.out;
        EXPECT_NE(run.out.find(c.text), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("TARN_API_GetLastError() :  ") != std::string::npos, c.lastErrorLine) << run.out;
        sim->Stop();
    }
}

// A partition table that does not match: calibration and factory data are
// saved, the firmware is burned, and the saved data is written back.
TEST_F(BurnFlowTest, CalibrationSurvivesAChangedPartitionTable) {
    const std::string calibration = RandomBytes(65536, 5);
    const std::string factory = RandomBytes(65536, 6);
    TestSupport::WriteFile(Dir() / "cal0.bin", calibration);
    TestSupport::WriteFile(Dir() / "fac0.bin", factory);
    TestSupport::WriteFile(Dir() / "flash.json", R"({"partitions": [{"id": "ptable", "size": 4096},
        {"id": "calibration", "size": 65536, "file": "cal0.bin"}, {"id": "factory", "size": 65536, "file": "fac0.bin"},
        {"id": "factory_bak", "size": 65536}, {"id": "app", "size": 1048576}]})");
    TestSupport::WriteFile(Dir() / "manifest.json", R"({"project": "cali", "members": [
        {"id": "init", "type": "INIT"},
        {"id": "fdl", "type": "DL", "file": "fdl.bin", "base": "0x80000000"},
        {"id": "calibration", "type": "CODE", "part_id": "calibration", "size": "0x10000", "select": 0},
        {"id": "factory", "type": "CODE", "part_id": "factory", "size": "0x10000", "select": 0},
        {"id": "app", "type": "CODE", "file": "app.bin", "part_id": "app"}]})");
    TestSupport::WriteFile(Dir() / "Setting.json", R"({"Setting": {"Level": "4", "MdlSize": "4096",
        "CodeSize": "4096", "BurnPortFilter": "Sim USB", "BackupCali": "1"}})");
    ASSERT_EQ(TestSupport::Spawn(TARN_BIN_DIR "/tarn_pack", {"tarn_pack", "create", "manifest.json", kPackage},
                                 Dir().string())
                  .ExitCode(),
              0);

    auto sim = Plug("COM6", {"--ptable=0xB1"});
    const auto run = Burn(6, {"--reboot"});
    EXPECT_NE(run.out.find("DoadLoad Success: burn.pkg"), std::string::npos) << run.out;
    const auto crcs = Partitions(*sim);
    EXPECT_EQ(crcs.at("calibration"), PartitionCrc(calibration, 65536));
    EXPECT_EQ(crcs.at("factory"), PartitionCrc(factory, 65536));
    EXPECT_EQ(crcs.at("factory_bak"), PartitionCrc(factory, 65536));
    EXPECT_EQ(crcs.at("app"), PartitionCrc(app, kAppSize));
    const std::string uid_log = TestSupport::ReadFile(Dir() / "COMS/COM_6/UID/COM6_UID.csv");
    EXPECT_NE(uid_log.find(",ok,ok,ok,ok\r\n"), std::string::npos) << uid_log;
    EXPECT_TRUE(fs::is_empty(Dir() / "COMS/COM_6/Backup")) << "the saved files go once written back";
}

// A device on a line paced at a baud rate (replies held back until their
// wire time has passed) is burned the same.
TEST_F(BurnFlowTest, BurnsADeviceOnAPacedLine) {
    auto sim = Plug("COM5", {"--baud=3000000"});
    const auto run = Burn(5);
    EXPECT_NE(run.out.find("DoadLoad Success: burn.pkg"), std::string::npos) << run.out;
    const auto crcs = Partitions(*sim);
    EXPECT_EQ(crcs.at("app"), PartitionCrc(app, kAppSize));
    EXPECT_EQ(crcs.at("fs"), PartitionCrc(fsImage, kFsSize));
}

TEST_F(BurnFlowTest, DevicePluggedInAfterTheConsoleStartedIsBurned) {
    auto console = std::async(std::launch::async, [this] { return Burn(9); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto sim = Plug("COM9");
    const auto run = console.get();
    EXPECT_NE(run.out.find("DoadLoad Success: burn.pkg"), std::string::npos) << run.out;
    EXPECT_EQ(Partitions(*sim).at("app"), PartitionCrc(app, kAppSize));
}

}  // namespace
