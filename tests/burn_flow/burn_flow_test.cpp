// SPDX-License-Identifier: Apache-2.0
// tarn_cmd burning a package made by tarn_pack into tarn_sim devices attached
// through ports.d: what the devices hold afterwards, what was read back, how
// each device fault ends, consoles side by side, late and AT-port plug-ins,
// and Ctrl-C.
#include <signal.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "common/burn_fixture.h"

namespace BurnTest {
namespace {

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

using BurnFlowTest = BurnFixture;

TEST_F(BurnFlowTest, BurnsEveryPartitionAfterReadingThemBack) {
    auto sim = Plug("COM7");
    const auto run = Burn(7, {"--dump=all", "--reboot"});
    EXPECT_EQ(run.ExitCode(), 0);
    for (const char* line : {"[COM 7] Detected !", "DOWNLOADING", "DUMPING", "REBOOTING", "Download SUCCESS",
                             "DoadLoad Success: burn.pkg"}) {
        EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
    }
    ExpectBurned(*sim);
    EXPECT_EQ(Counter(*sim, "launches"), 1);
    EXPECT_EQ(Counter(*sim, "resets"), 1);

    // The read-back ran before anything was written.
    const fs::path dump = Dir() / "COMS" / "COM_7" / "Dump";
    std::string before = appBefore;
    before.resize(kAppSize, '\xFF');
    EXPECT_EQ(TestSupport::ReadFile(dump / "dump_app.bin"), before);
    EXPECT_EQ(TestSupport::ReadFile(dump / "dump_FSfs.bin"), std::string(kFsSize, '\xFF'));
    const std::string uid_log = TestSupport::ReadFile(Dir() / "COMS/COM_7/UID/COM7_UID.csv");
    EXPECT_TRUE(Has(uid_log, ",ok\r\n")) << uid_log;
}

// Each way a device can misbehave, at each stage: the job's end, the console
// lines, the UID row once the UID is known, and no hang. The cases run side
// by side, one port each.
TEST_F(BurnFlowTest, DeviceFaultMatrix) {
    struct Case {
        std::vector<std::string> sim;
        std::vector<std::string> console;
        const char* text;    // nullptr: the burn succeeds
        bool lastErrorLine;  // the library's own codes (257..268) are printed once more
        const char* uidRow;  // how the UID row ends; nullptr: no UID was read
    };
    // The downloader takes five data requests (0x02); the eighth is the app's third.
    const std::vector<Case> cases = {
        {{"--drop=0x7E:1"}, {}, nullptr, false, ",ok\r\n"},       // handshake retried
        {{"--drop=0x00:1"}, {}, nullptr, false, ",ok\r\n"},       // connect retried
        {{"--delay=0x7E:1:40"}, {}, nullptr, false, ",ok\r\n"},   // the boot ROM answers after the host tried again
        {{"--delay=0x02:8:800"}, {}, nullptr, false, ",ok\r\n"},  // late reply
        {{"--split=7:1"}, {}, nullptr, false, ",ok\r\n"},         // replies in pieces
        {{"--drop=0x04"}, {}, "TIMEOUT", true, nullptr},          // downloader never launched
        {{"--drop=0x22:1"}, {"--dump=all"}, "TIMEOUT", true, ",ng\r\n"},           // read-back end unanswered
        {{"--corrupt=0x02:8"}, {}, "DEC ERROR", true, ",ng\r\n"},                  // bad checksum on a write
        {{"--error=0x02:8:0x89"}, {}, "ERROR PART", false, ",ng\r\n"},             // device refuses a write
        {{"--unplug-at=0x7E:1"}, {}, "USB REMOVED", true, nullptr},                // pulled during handshake
        {{"--unplug-at=0x21:3"}, {"--dump=all"}, "USB REMOVED", true, ",ng\r\n"},  // ... during read-back
        {{"--unplug-at=0x02:8"}, {}, "USB REMOVED", true, ",ng\r\n"},              // ... during download
        // Replies that do not belong to the request they arrive for.
        {{"--error=0x02:8:0x83"}, {}, "PROTOCOL ERROR", true, ",ng\r\n"},              // a UID answers a data chunk
        {{"--error=0x21:2:0x80"}, {"--dump=all"}, "PROTOCOL ERROR", true, ",ng\r\n"},  // an ACK answers a read
        // The boot ROM's conversation is not checked: a stray after its handshake answer passes.
        {{"--extra=0x7E:1:0x80"}, {}, nullptr, false, ",ok\r\n"},
    };
    std::vector<std::unique_ptr<SimHarness::SimProcess>> sims;
    std::vector<std::future<TestSupport::ProcessResult>> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        const int port = 20 + static_cast<int>(i);
        sims.push_back(Plug("COM" + std::to_string(port), cases[i].sim));
        runs.push_back(std::async(std::launch::async, [this, port, &c = cases[i]] { return Burn(port, c.console); }));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const int port = 20 + static_cast<int>(i);
        const auto run = runs[i].get();
        SCOPED_TRACE(c.sim.front() + "\n" + run.out);
        EXPECT_EQ(run.ExitCode(), 0);
        if (c.text == nullptr) {
            EXPECT_TRUE(Has(run.out, "DoadLoad Success: burn.pkg"));
            ExpectBurned(*sims[i]);
        } else {
            EXPECT_TRUE(Has(run.out, "DoadLoad Failure: burn.pkg"));
            EXPECT_TRUE(Has(run.out, c.text));
            // One line says why: the job, its entry and step, down to the code's text.
            const std::string reason = "[REASON] job COM" + std::to_string(port) + ": entry ";
            const size_t at = run.out.find(reason);
            ASSERT_NE(at, std::string::npos);
            const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
            EXPECT_EQ(line.substr(line.size() - std::strlen(c.text)), c.text) << line;
        }
        EXPECT_EQ(Has(run.out, "TARN_API_GetLastError() :  "), c.lastErrorLine);
        const std::string uid_log = TestSupport::ReadFile(Dir() / "COMS" / ("COM_" + std::to_string(port)) / "UID" /
                                                          ("COM" + std::to_string(port) + "_UID.csv"));
        if (c.uidRow != nullptr) {
            EXPECT_TRUE(Has(uid_log, c.uidRow)) << uid_log;
        } else {
            EXPECT_FALSE(Has(uid_log, "SIM")) << uid_log;
        }
    }
}

// A second reply to one request fails the device with 274: ahead of or
// behind an error or a success reply, at the app's first, a middle and its
// last data packet, in the reply's own write or in one of its own; also
// behind the job's very last reply and behind a reset's, which nobody waits
// for: the job's end waits for a quiet line.
//
// In two writes the surplus reply counts when it comes before the job's end:
// when the first write is an acknowledgement, the host has sent the next
// request before the second arrives and takes it for that request's answer,
// so every answer from then on is one request early, which shows when a
// reply comes while none is due. A device slow to answer the request after
// the shift, or a crowded machine holding the second write back past the
// quiet time, lets the job end first: then a device whose write was refused
// still fails with the error, and one that got every packet (the
// acknowledgement twice) may pass, holding the package.
TEST_F(BurnFlowTest, SecondReplyToOneRequestFailsTheDevice) {
    struct Pair {
        const char* reply;  // --error value for the packet; nullptr: its own acknowledgement
        const char* stray;
        std::vector<const char*> places;
    };
    const Pair pairs[] = {
        {"0x89", "0x80", {"before", "after"}},   // an acknowledgement around an error
        {nullptr, "0x89", {"before", "after"}},  // an error around an acknowledgement
        {nullptr, "0x80", {"after"}},            // the acknowledgement twice
    };
    struct Case {
        std::vector<std::string> sim;
        std::vector<std::string> console;
        bool apart;    // the surplus reply in a write of its own
        bool allAcks;  // no reply of the device was an error
    };
    std::vector<Case> cases;
    // The downloader takes five data requests (0x02); the app's are the 6th to the 79th.
    for (const Pair& pair : pairs) {
        for (const std::string place : pair.places) {
            for (const std::string packet : {"0x02:6", "0x02:40", "0x02:79"}) {
                for (const bool apart : {false, true}) {
                    const bool all_acks = pair.reply == nullptr && std::string(pair.stray) == "0x80";
                    Case c{{"--extra=" + packet + ":" + pair.stray + ":" + place + (apart ? "-apart" : "")},
                           {},
                           apart,
                           all_acks};
                    if (pair.reply) c.sim.push_back("--error=" + packet + ":" + pair.reply);
                    cases.push_back(c);
                }
            }
        }
    }
    // The job's last request (the erase of "nv"), and a reset, only sent.
    for (const char* writes : {"", "-apart"}) {
        const bool apart = *writes != '\0';
        cases.push_back({{std::string("--extra=0x0A:1:0x80:after") + writes}, {}, apart, true});
        cases.push_back({{std::string("--extra=0x10:1:0x80:after") + writes}, {"--reboot"}, apart, true});
    }
    // A few at a time: the line must go quiet within milliseconds of the
    // last reply, which a crowded machine can hold up.
    constexpr size_t kAtOnce = 8;
    for (size_t first = 0; first < cases.size(); first += kAtOnce) {
        std::vector<std::unique_ptr<SimHarness::SimProcess>> sims;
        std::vector<std::future<TestSupport::ProcessResult>> runs;
        const size_t end = std::min(cases.size(), first + kAtOnce);
        for (size_t i = first; i < end; ++i) {
            const int port = 50 + static_cast<int>(i);
            sims.push_back(Plug("COM" + std::to_string(port), cases[i].sim));
            runs.push_back(
                std::async(std::launch::async, [this, port, &c = cases[i]] { return Burn(port, c.console); }));
        }
        for (size_t i = first; i < end; ++i) {
            const Case& c = cases[i];
            const fs::path work = Dir() / "COMS" / ("COM_" + std::to_string(50 + i));
            const auto run = runs[i - first].get();
            std::string name;
            for (const std::string& option : c.sim) name += option + " ";
            SCOPED_TRACE(name + "\n" + run.out);
            const bool outOfStep = Has(run.out, "TARN_API_GetLastError() :  PROTOCOL ERROR");
            if (!c.apart || outOfStep) {
                EXPECT_TRUE(outOfStep);
                EXPECT_TRUE(
                    Has(TestSupport::ReadFile(work / "applogs" / "applogs.txt"), "answers no request; request 0x"));
            } else if (c.allAcks && Has(run.out, "DoadLoad Success: burn.pkg")) {
                ExpectBurned(*sims[i - first]);
            } else {
                EXPECT_TRUE(Has(run.out, "DoadLoad Failure: burn.pkg"));
                EXPECT_TRUE(Has(run.out, "ERROR PART"));
            }
            if (!Has(run.out, "DoadLoad Success: burn.pkg")) {
                EXPECT_TRUE(Has(TestSupport::ReadFile(work / "UID" / ("COM" + std::to_string(50 + i) + "_UID.csv")),
                                ",ng\r\n"));
            }
        }
    }
}

// With --verify every partition written is read back: a device that stores
// what it is sent passes, one that acknowledges writes and keeps nothing
// fails with "VERIFY FAIL", naming the partition.
TEST_F(BurnFlowTest, VerifyReadsEveryPartitionBack) {
    auto good = Plug("COM40");
    auto forgetful = Plug("COM41", {"--lose-writes"});
    auto passed = std::async(std::launch::async, [this] { return Burn(40, {"--verify"}); });
    const auto failed = Burn(41, {"--verify"});
    const auto run = passed.get();
    EXPECT_TRUE(Has(run.out, "DoadLoad Success: burn.pkg")) << run.out;
    ExpectBurned(*good);
    EXPECT_TRUE(Has(failed.out, "VERIFY FAIL: partition app reads back")) << failed.out;
    EXPECT_TRUE(Has(failed.out, "TARN_API_GetLastError() :  VERIFY FAIL")) << failed.out;
    EXPECT_TRUE(Has(failed.out, "DoadLoad Failure: burn.pkg")) << failed.out;
}

// A packet length of 0 cannot move an image: the log names the setting.
TEST_F(BurnFlowTest, ZeroPacketLengthNamesTheSetting) {
    TestSupport::WriteFile(
        Dir() / "Setting.json",
        R"({"Setting": {"Level": "4", "MdlSize": "4096", "CodeSize": "0", "BurnPortFilter": "Sim USB"}})");
    auto sim = Plug("COM19");
    const auto run = Burn(19);
    EXPECT_TRUE(Has(run.out, "DoadLoad Failure: burn.pkg")) << run.out;
    const std::string log = TestSupport::ReadFile(Dir() / "COMS/COM_19/applogs/applogs.txt");
    EXPECT_TRUE(Has(log, R"(set "CodeSize" in Setting.json to 1..65535)")) << log;
}

// A production line: eight consoles and eight devices at once.
TEST_F(BurnFlowTest, EightConsolesBurnEightDevicesAtOnce) {
    std::vector<std::unique_ptr<SimHarness::SimProcess>> sims;
    std::vector<std::future<TestSupport::ProcessResult>> runs;
    for (int port = 1; port <= 8; ++port) {
        sims.push_back(Plug("COM" + std::to_string(port), {"--uid=LINE" + std::to_string(port)}));
        runs.push_back(std::async(std::launch::async, [this, port] { return Burn(port); }));
    }
    for (int port = 1; port <= 8; ++port) {
        const auto run = runs[port - 1].get();
        EXPECT_TRUE(Has(run.out, "DoadLoad Success: burn.pkg")) << run.out;
        ExpectBurned(*sims[port - 1]);
        const std::string uid_log = TestSupport::ReadFile(Dir() / "COMS" / ("COM_" + std::to_string(port)) / "UID" /
                                                          ("COM" + std::to_string(port) + "_UID.csv"));
        EXPECT_TRUE(Has(uid_log, "LINE" + std::to_string(port) + ",")) << uid_log;
    }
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
    EXPECT_TRUE(Has(run.out, "DoadLoad Success: burn.pkg")) << run.out;
    ExpectBurned(*sim);
}

TEST_F(BurnFlowTest, DevicePulledOutMidBurnIsBurnedWhenPluggedInAgain) {
    auto pulled = Plug("COM10", {"--unplug-after=60000"});
    const auto failed = Burn(10);
    EXPECT_TRUE(Has(failed.out, "USB REMOVED")) << failed.out;
    EXPECT_TRUE(Has(failed.out, "DoadLoad Failure: burn.pkg")) << failed.out;
    EXPECT_EQ(pulled->WaitExit(5000), 0);

    auto again = Plug("COM10");
    const auto run = Burn(10);
    EXPECT_TRUE(Has(run.out, "DoadLoad Success: burn.pkg")) << run.out;
    ExpectBurned(*again);
}

// A device running its firmware shows its AT port first: the station query and
// AT^AUTODL turn it into its download port, which is burned. The filter names
// the AT port with a piece holding " AT" and the download port with another.
TEST_F(BurnFlowTest, DeviceOnItsAtPortIsSwitchedToDownloadAndBurned) {
    struct Case {
        const char* stationReply;
        const char* result;
    };
    const Case cases[] = {
        {"^STATION: S7,3", "DoadLoad Success: burn.pkg"},
        {"^STATION: S7,1", "DoadLoad Failure: burn.pkg"},  // not through the station yet: not burned
    };
    int port = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stationReply);
        WriteSettings(R"("BurnPortFilter": "Sim USB AT,Sim USB Download", "AutoDL": "1", "CheckStation": "S7")");
        auto console = std::async(std::launch::async, [this, port] { return Burn(port); });
        auto sim = std::make_unique<SimHarness::SimProcess>(
            Dir(), "COM" + std::to_string(port),
            std::vector<std::string>{"--at-com=COM" + std::to_string(port + 1),
                                     std::string("--station-reply=") + c.stationReply,
                                     "--flash=" + (Dir() / "flash.json").string()});
        ASSERT_TRUE(sim->WaitReady());
        const auto run = console.get();
        EXPECT_TRUE(Has(run.out, c.result)) << run.out;
        if (Has(c.result, "Success")) ExpectBurned(*sim);
        port += 2;
    }
}

// Ctrl-C while the console still waits for its device ends the wait.
TEST_F(BurnFlowTest, CtrlCBeforeADeviceAppearsCancels) {
    TestSupport::Child console(TARN_BIN_DIR "/tarn_cmd",
                               {(Dir() / "tarn_cmd").string(), std::string("--pkg=") + kPackage, "--port=11"},
                               Dir().string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Has(console.OutSoFar(), "[COM 11] Detecting ...") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(kill(console.Pid(), SIGINT), 0);
    const auto run = console.Finish();
    EXPECT_EQ(run.ExitCode(), 0) << run.out;
    EXPECT_TRUE(Has(run.out, " User Canceled!\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "DoadLoad Failure: burn.pkg")) << run.out;
}

// Devices that hold calibration and factory data of their own, and a package
// that names those partitions without writing them.
class CalibrationFlowTest : public BurnFixture {
protected:
    void SetUp() override {
        BurnFixture::SetUp();
        TestSupport::WriteFile(Dir() / "cal0.bin", calibration);
        TestSupport::WriteFile(Dir() / "fac0.bin", factory);
        TestSupport::WriteFile(Dir() / "flash.json", R"({"partitions": [{"id": "ptable", "size": 4096},
        {"id": "calibration", "size": 65536, "file": "cal0.bin"}, {"id": "factory", "size": 65536, "file": "fac0.bin"},
        {"id": "factory_bak", "size": 65536}, {"id": "app", "size": 1048576}]})");
        MakePackage(R"({"project": "cali", "members": [
        {"id": "init", "type": "INIT"},
        {"id": "fdl", "type": "DL", "file": "fdl.bin", "base": "0x80000000"},
        {"id": "calibration", "type": "CODE", "part_id": "calibration", "size": "0x10000", "select": 0},
        {"id": "factory", "type": "CODE", "part_id": "factory", "size": "0x10000", "select": 0},
        {"id": "app", "type": "CODE", "file": "app.bin", "part_id": "app"}]})");
        WriteSettings(R"("BurnPortFilter": "Sim USB", "BackupCali": "1")");
    }
    // The simulator keeps the port's flash in a folder of its own.
    std::string KeepFlash(int port) {
        const fs::path dir = Dir() / ("flash_" + std::to_string(port));
        fs::create_directories(dir);
        return "--flash-dir=" + dir.string();
    }
    void ExpectOwnDataKept(const SimHarness::SimProcess& sim) {
        const auto crcs = Partitions(sim);
        EXPECT_EQ(crcs.at("calibration"), PartitionCrc(calibration, 65536));
        EXPECT_EQ(crcs.at("factory"), PartitionCrc(factory, 65536));
    }

    const std::string calibration = RandomBytes(65536, 5);
    const std::string factory = RandomBytes(65536, 6);
};

// Calibration and factory data across a re-flash, against a device that
// keeps its flash from one plug-in to the next: saved when the partition
// table changes, written back after the firmware, and written back by the
// next job when the device was pulled out before that.
TEST_F(CalibrationFlowTest, CalibrationSurvivesTheBurn) {
    struct Plugging {
        std::vector<std::string> sim;
        bool succeeds;
    };
    struct Case {
        const char* name;
        const char* settings;
        std::vector<Plugging> pluggings;
        const char* uidRow;  // how the last job's UID row ends
        bool calibrationKept;
        bool factoryKept;
        const char* readBack = nullptr;  // a "--dump=" option
    };
    // Start-burn requests (0x01): the downloader's, the app's, then the write-back's.
    const Case cases[] = {
        {"changed table", "", {{{"--ptable=0xB1"}, true}}, ",ok,ok,ok,ok\r\n", true, true},
        // The device has no factory partition to keep.
        {"no factory partition", "", {{{"--ptable=0xB1", "--no-factory"}, true}}, ",ok,ok,ok,ok\r\n", true, false},
        // A partition read back after the backup does not make the factory
        // partition the device lacks one to write back.
        {"no factory partition, app read back",
         "",
         {{{"--ptable=0xB1", "--no-factory"}, true}},
         ",ok,ok,ok,ok\r\n",
         true,
         false,
         "--dump=app"},
        // Erasing everything was asked for: nothing is saved.
        {"erase all", R"(, "EraseAll": "1")", {{{"--ptable=0xB1"}, true}}, ",NA,NA,NA,ok\r\n", false, false},
        {"removed after the backup",
         "",
         {{{"--ptable=0xB1", "--unplug-at=0x02:8"}, false}, {{}, true}},
         ",ok\r\n",
         true,
         true},
        {"removed during the write-back",
         "",
         {{{"--ptable=0xB1", "--unplug-at=0x01:3"}, false}, {{}, true}},
         ",ok\r\n",
         true,
         true},
    };
    int port = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(std::string(R"("BurnPortFilter": "Sim USB", "BackupCali": "1")") + c.settings);
        const std::string com = "COM" + std::to_string(port);
        const fs::path work = Dir() / "COMS" / ("COM_" + std::to_string(port));
        const std::string keep = KeepFlash(port);
        std::map<std::string, uint32_t> crcs;
        for (const Plugging& plugging : c.pluggings) {
            std::vector<std::string> sim_options = plugging.sim;
            sim_options.push_back(keep);
            auto sim = Plug(com, sim_options);
            std::vector<std::string> options = {"--reboot"};
            if (c.readBack) options.push_back(c.readBack);
            const auto run = Burn(port, options);
            EXPECT_TRUE(Has(run.out, plugging.succeeds ? "DoadLoad Success: burn.pkg" : "DoadLoad Failure: burn.pkg"))
                << run.out;
            if (!plugging.succeeds) {
                EXPECT_EQ(sim->WaitExit(5000), 0);
                EXPECT_FALSE(fs::is_empty(work / "Backup")) << "the saved files wait for the next job";
                continue;
            }
            crcs = Partitions(*sim);
        }
        EXPECT_EQ(crcs["calibration"] == PartitionCrc(calibration, 65536), c.calibrationKept);
        EXPECT_EQ(crcs["factory"] == PartitionCrc(factory, 65536), c.factoryKept);
        EXPECT_EQ(crcs["app"], PartitionCrc(app, kAppSize));
        const std::string uid_log = TestSupport::ReadFile(work / "UID" / (com + "_UID.csv"));
        EXPECT_TRUE(uid_log.size() >= std::strlen(c.uidRow) &&
                    uid_log.compare(uid_log.size() - std::strlen(c.uidRow), std::string::npos, c.uidRow) == 0)
            << uid_log;
        EXPECT_TRUE(!fs::exists(work / "Backup") || fs::is_empty(work / "Backup")) << "written back and removed";
        ++port;
    }
}

// The console killed (SIGKILL) at any point of a burn that saves and writes
// back the device's own data, then the device burned again: its calibration
// and factory partitions end with their own bytes, whether the device keeps
// reporting a changed table or not. The kill comes while the device holds
// the reply to the request named.
TEST_F(CalibrationFlowTest, OwnDataSurvivesAKillAtAnyPoint) {
    struct KillPoint {
        const char* name;
        const char* request;  // CODE:N of the held reply
    };
    // 0x02 requests: five for the downloader, 74 for the app, then 16 for
    // each write-back (calibration, factory, factory_bak).
    const KillPoint points[] = {
        {"after the backup", "0x22:2"},
        {"at the table update", "0x0E:1"},
        {"during the image writes", "0x02:40"},
        {"during the calibration write-back", "0x02:88"},
        {"during the factory write-back", "0x02:104"},
        {"during the factory_bak write-back", "0x02:120"},
    };
    struct Case {
        const KillPoint* point;
        bool changedAgain;
        int port;
    };
    std::vector<Case> cases;
    int port = 70;
    for (const KillPoint& point : points) {
        for (bool changedAgain : {true, false}) cases.push_back({&point, changedAgain, port++});
    }
    const auto runCase = [this](const Case& c) {
        const std::string com = "COM" + std::to_string(c.port);
        {
            auto sim =
                Plug(com, {"--ptable=0xB1", std::string("--delay=") + c.point->request + ":60000", KeepFlash(c.port)});
            TestSupport::Child console(
                TARN_BIN_DIR "/tarn_cmd",
                {(Dir() / "tarn_cmd").string(), std::string("--pkg=") + kPackage, "--port=" + std::to_string(c.port)},
                Dir().string());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (Counter(*sim, "heldReplies") == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_EQ(Counter(*sim, "heldReplies"), 1) << console.OutSoFar();
            kill(console.Pid(), SIGKILL);
            static_cast<void>(console.Finish());
            sim->Stop();
        }
        std::vector<std::string> again = {KeepFlash(c.port)};
        if (c.changedAgain) again.push_back("--ptable=0xB1");
        auto sim = Plug(com, again);
        const auto run = Burn(c.port);
        EXPECT_TRUE(Has(run.out, "DoadLoad Success: burn.pkg")) << run.out;
        ExpectOwnDataKept(*sim);
        EXPECT_EQ(Partitions(*sim).at("app"), PartitionCrc(app, kAppSize));
    };
    // Six at a time: a sanitizer build on a busy machine starts its
    // simulators slowly.
    constexpr size_t kAtOnce = 6;
    for (size_t first = 0; first < cases.size(); first += kAtOnce) {
        std::vector<std::future<void>> runs;
        for (size_t i = first; i < std::min(cases.size(), first + kAtOnce); ++i) {
            runs.push_back(std::async(std::launch::async, [&runCase, &c = cases[i]] {
                SCOPED_TRACE(std::string(c.point->name) + (c.changedAgain ? ", table changed again" : ""));
                runCase(c);
            }));
        }
        for (auto& run : runs) run.get();
    }
}

}  // namespace
}  // namespace BurnTest
