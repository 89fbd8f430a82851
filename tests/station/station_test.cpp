// SPDX-License-Identifier: Apache-2.0
// tarn_station against tarn_sim devices attached through ports.d: devices
// plugged in one after another, a device pulled out, Ctrl-C during a burn,
// its three kinds of output, and bad input.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/burn_fixture.h"
#include "common/file_contents.h"
#include "common/signing_keys.h"
#include "common/sim_process.h"
#include "common/spawn.h"
#include "common/station_process.h"

namespace fs = std::filesystem;

namespace {

using StationHarness::JsonPtr;
using StationHarness::kEventLimitMs;
using StationHarness::Member;
using StationHarness::StationProcess;

class StationTest : public BurnTest::BurnFixture {
protected:
    std::unique_ptr<SimHarness::SimProcess> Plug(int port, std::vector<std::string> extra = {}) {
        extra.push_back("--uid=DEVICE-" + std::to_string(port));
        return BurnFixture::Plug("COM" + std::to_string(port), extra);
    }
};

TEST_F(StationTest, BurnsFourDevicesPluggedInOneAfterAnother) {
    StationProcess station(Dir(), {"--pkg=burn.pkg", "--json", "--count=4"});
    std::vector<std::unique_ptr<SimHarness::SimProcess>> sims;
    // The next device comes once the last one talks to its downloader: the
    // burns overlap, the boot ROM handshakes (8 ms time-out) do not.
    for (int port = 1; port <= 4; ++port) {
        sims.push_back(Plug(port));
        ASSERT_TRUE(station.WaitEvent("uid", "COM" + std::to_string(port)));
    }
    EXPECT_EQ(station.WaitExit(), 0) << station.Err();

    std::map<std::string, std::string> uids;  // port -> UID of its job's end
    for (const std::string& line : station.Lines()) {
        const JsonPtr event(cJSON_Parse(line.c_str()), cJSON_Delete);
        ASSERT_TRUE(event) << "not JSON on standard output: " << line;
        ASSERT_FALSE(Member(event.get(), "time").empty()) << line;
        if (Member(event.get(), "event") != "job_end") continue;
        EXPECT_EQ(Member(event.get(), "ok"), "true") << line;
        uids[Member(event.get(), "port")] = Member(event.get(), "uid");
    }
    for (int port = 1; port <= 4; ++port) {
        EXPECT_EQ(uids["COM" + std::to_string(port)], "DEVICE-" + std::to_string(port));
    }
    const JsonPtr totals(cJSON_Parse(station.Lines().back().c_str()), cJSON_Delete);
    EXPECT_EQ(Member(totals.get(), "event"), "totals");
    EXPECT_EQ(Member(totals.get(), "burned"), "4");
    for (const auto& sim : sims) ExpectBurned(*sim);
    EXPECT_NE(station.Err().find("[COM 1] Detected !"), std::string::npos) << "library lines go to stderr";
}

// --verify=2 reads back every second device started (the first, the
// third): of two devices that lose every write, the first fails with
// "VERIFY FAIL" and the second passes unread, and says so; the third
// stores what it is sent and passes verified. The report counts it.
TEST_F(StationTest, VerifyEveryNthDeviceAndSayWhichPassesWereRead) {
    StationProcess station(Dir(), {"--pkg=burn.pkg", "--json", "--count=3", "--verify=2"});
    std::vector<std::unique_ptr<SimHarness::SimProcess>> sims;
    for (int port = 1; port <= 3; ++port) {
        sims.push_back(Plug(port, port < 3 ? std::vector<std::string>{"--lose-writes"} : std::vector<std::string>{}));
        ASSERT_TRUE(station.WaitEvent("uid", "COM" + std::to_string(port)));
    }
    EXPECT_EQ(station.WaitExit(), 1) << station.Err();
    std::map<std::string, std::string> ends;  // port -> code and verified
    for (const std::string& line : station.Lines()) {
        const JsonPtr event(cJSON_Parse(line.c_str()), cJSON_Delete);
        if (Member(event.get(), "event") != "job_end") continue;
        ends[Member(event.get(), "port")] = Member(event.get(), "code") + " " + Member(event.get(), "verified");
    }
    EXPECT_EQ(ends, (std::map<std::string, std::string>{{"COM1", "272 false"}, {"COM2", "0 false"}, {"COM3", "0 true"}}))
        << station.Output();

    const TestSupport::ProcessResult report =
        TestSupport::Spawn(TARN_BIN_DIR "/tarn_station", {"tarn_station", "--report", "--format=json"}, Dir().string());
    ASSERT_EQ(report.ExitCode(), 0) << report.err;
    const JsonPtr figures(cJSON_Parse(report.out.c_str()), cJSON_Delete);
    const cJSON* all = cJSON_GetObjectItem(figures.get(), "all");
    EXPECT_EQ(Member(all, "passes"), "2") << report.out;
    EXPECT_EQ(Member(all, "verified_passes"), "1") << report.out;
}

TEST_F(StationTest, UnpluggedDeviceFailsWhileTheOthersGoOn) {
    // No --count: the port going down may be reported after the last job end.
    StationProcess station(Dir(), {"--pkg=burn.pkg", "--json"});
    // Plugged as the burn above: one boot ROM handshake at a time.
    auto first = Plug(1);
    ASSERT_TRUE(station.WaitEvent("uid", "COM1"));
    auto pulled = Plug(2, {"--unplug-after=60000"});
    ASSERT_TRUE(station.WaitEvent("uid", "COM2"));
    auto third = Plug(3);
    std::map<std::string, std::string> ends;  // port -> its job_end line
    bool pulled_down = false;
    auto note = [&](const std::string& line) {
        const JsonPtr event(cJSON_Parse(line.c_str()), cJSON_Delete);
        const std::string kind = Member(event.get(), "event");
        if (kind == "job_end") ends[Member(event.get(), "port")] = line;
        if (kind == "port_down" && Member(event.get(), "port") == "COM2") pulled_down = true;
    };
    for (const std::string& line : station.Lines()) note(line);
    while (ends.size() < 3 || !pulled_down) {
        const std::string line = station.NextLine();
        ASSERT_FALSE(line.empty()) << station.Output() << station.Err();
        note(line);
    }
    station.Signal(SIGINT);
    EXPECT_EQ(station.WaitExit(), 1) << station.Err();

    EXPECT_NE(ends["COM2"].find(R"("ok":false,"code":268,"text":"USB REMOVED")"), std::string::npos) << ends["COM2"];
    EXPECT_NE(ends["COM2"].find(R"("error_text":"job COM2: entry )"), std::string::npos) << ends["COM2"];
    for (const char* port : {"COM1", "COM3"})
        EXPECT_NE(ends[port].find(R"("ok":true)"), std::string::npos) << ends[port];
    ExpectBurned(*first);
    ExpectBurned(*third);
}

// One device unplugged and plugged in again on the same socket as soon as
// each burn ends, with gaps from none to longer than a scan, beside a second
// device doing the same: every plug-in is seen and burned, and no device
// that is there is called removed.
TEST_F(StationTest, EveryReplugIsBurnedAndNoPresentDeviceIsCalledRemoved) {
    const std::vector<std::string> gaps = {"0", "1", "5", "20", "100"};
    const int plugs_per_device = static_cast<int>(gaps.size()) + 1;
    StationProcess station(Dir(), {"--pkg=burn.pkg", "--json", "--count=" + std::to_string(2 * plugs_per_device)});
    auto first = Plug(1, {"--replug=0,1,5,20,100"});
    ASSERT_TRUE(station.WaitEvent("uid", "COM1"));
    auto second = Plug(2, {"--replug=100,20,5,1,0"});
    EXPECT_EQ(station.WaitExit(), 0) << station.Output() << station.Err();

    std::map<std::string, int> passed;  // by port
    std::map<std::string, int> downs;
    for (const std::string& line : station.Lines()) {
        const JsonPtr event(cJSON_Parse(line.c_str()), cJSON_Delete);
        const std::string kind = Member(event.get(), "event");
        if (kind == "job_end") {
            EXPECT_EQ(Member(event.get(), "ok"), "true") << line;
            ++passed[Member(event.get(), "port")];
        }
        if (kind == "port_down") ++downs[Member(event.get(), "port")];
    }
    for (const char* port : {"COM1", "COM2"}) {
        EXPECT_EQ(passed[port], plugs_per_device) << port << "\n" << station.Output();
        // Each device but the last one of a socket has gone, at most.
        EXPECT_LE(downs[port], plugs_per_device) << port;
    }
}

TEST_F(StationTest, CtrlCDuringABurnStopsItAndLeavesNothingBehind) {
    // The app's third data request is answered late: the burn is under way then.
    auto sim = Plug(1, {"--delay=0x02:8:4000", "--exit-on-close=300"});
    StationProcess station(Dir(), {"--pkg=burn.pkg", "--json"});
    ASSERT_TRUE(station.WaitEvent("file_start", "COM1"));
    ASSERT_TRUE(station.WaitEvent("progress", "COM1"));
    station.Signal(SIGINT);
    const JsonPtr end = station.WaitEvent("job_end", "COM1");
    ASSERT_TRUE(end);
    EXPECT_EQ(Member(end.get(), "stopped"), "true");
    const JsonPtr totals = station.WaitEvent("totals");
    ASSERT_TRUE(totals);
    EXPECT_EQ(Member(totals.get(), "stopped"), "1");
    EXPECT_EQ(station.WaitExit(), 1) << station.Err();

    // The device saw its port closed; the station left no files of its own.
    EXPECT_EQ(sim->WaitExit(20000), 0);
    EXPECT_TRUE(fs::is_empty(Dir() / "ports.d"));
    EXPECT_FALSE(fs::exists(Dir() / "tmp"));
}

// A station killed outright leaves its unpacked copy; the next run in the
// same folder removes it (and, stopped in order, its own).
TEST_F(StationTest, TheCopyOfAKilledRunIsRemovedByTheNext) {
    auto burning = [](StationProcess& station) {
        for (int tries = 0; tries < 3000; ++tries) {
            if (station.Err().find("tarn_station: burning") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    {
        StationProcess killed(Dir(), {"--pkg=burn.pkg", "--json"});
        ASSERT_TRUE(burning(killed)) << killed.Err();
        killed.Signal(SIGKILL);
        EXPECT_EQ(killed.WaitExit(), 128 + SIGKILL);
    }
    ASSERT_FALSE(fs::is_empty(Dir() / "tmp"));
    fs::remove(Dir() / "station_stderr.txt");  // the killed run's
    StationProcess next(Dir(), {"--pkg=burn.pkg", "--json"});
    ASSERT_TRUE(burning(next)) << next.Err();
    next.Signal(SIGINT);
    EXPECT_EQ(next.WaitExit(), 0) << next.Err();
    EXPECT_FALSE(fs::exists(Dir() / "tmp"));
}

// A stop sent before the station has done anything (held back until it can
// take it) ends the run in order, with nothing unpacked.
TEST_F(StationTest, StopAtTheFirstInstantEndsTheRunInOrder) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        StationProcess station(Dir(), {"--pkg=burn.pkg", "--json"}, false, [signal] {
            sigset_t held;
            sigemptyset(&held);
            sigaddset(&held, signal);
            sigprocmask(SIG_BLOCK, &held, nullptr);
            ::kill(::getpid(), signal);
        });
        EXPECT_EQ(station.WaitExit(), 1) << station.Err();
        EXPECT_NE(station.Err().find("tarn_station: stopped before the package was loaded"), std::string::npos)
            << station.Err();
        EXPECT_FALSE(fs::exists(Dir() / "tmp"));
    }
}

// Ctrl-C or SIGTERM while the package is still being unpacked: the station
// ends once the load is over, as a stopped run, and removes the copy.
TEST_F(StationTest, StopWhileThePackageLoadsLeavesNoCopy) {
    // Large enough that its unpacking and checks take a while.
    TestSupport::WriteFile(Dir() / "big.bin", BurnTest::RandomBytes(24 << 20, 9));
    MakePackage(R"({"project": "big", "members": [{"id": "init", "type": "INIT"},
        {"id": "big", "type": "CODE", "file": "big.bin", "part_id": "app"}]})");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        StationProcess station(Dir(), {"--pkg=burn.pkg", "--json"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(Dir() / "tmp") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        station.Signal(signal);
        EXPECT_EQ(station.WaitExit(), 1) << station.Err();
        EXPECT_NE(station.Err().find("tarn_station: stopped while the package was loading"), std::string::npos)
            << station.Err();
        EXPECT_FALSE(fs::exists(Dir() / "tmp"));
    }
}

// Events that cannot be written stop the station at the first one (the
// device's job is stopped), the reason is named, and the status says so.
TEST_F(StationTest, LostOutputStopsTheStation) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> output;  // puts the child's standard output in place
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"json into /dev/full", {"--json"},
         [] { ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO); }, "No space left on device"},
        {"plain lines into a pipe without reader", {},
         [] {
             int ends[2];
             if (::pipe(ends) != 0) ::_exit(126);
             ::close(ends[0]);
             ::dup2(ends[1], STDOUT_FILENO);
         },
         "Broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = Plug(1);
        std::vector<std::string> args = c.args;
        args.push_back("--pkg=burn.pkg");
        StationProcess station(Dir(), args, false, c.output);
        EXPECT_EQ(station.WaitExit(), 3) << station.Err();
        EXPECT_NE(station.Err().find(std::string("tarn_station: the events cannot be written to standard output (") +
                                     c.reason + "): no further device is started"),
                  std::string::npos)
            << station.Err();
        EXPECT_FALSE(fs::exists(Dir() / "tmp"));
    }
}

TEST_F(StationTest, PlainLinesOffATerminalAndALiveTableOnOne) {
    auto sim = Plug(1);
    {
        StationProcess station(Dir(), {"--pkg=burn.pkg", "--count=1"});
        EXPECT_EQ(station.WaitExit(), 0) << station.Err();
        const std::string out = station.Output();
        for (const char* text :
             {"Z COM1 port up\n", "Z COM1 UID DEVICE-1\n", "Z COM1 ok UID DEVICE-1 (", "totals: burned 1"}) {
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        }
        EXPECT_EQ(out.find("\x1b["), std::string::npos) << out;
    }
    sim = Plug(2);
    StationProcess station(Dir(), {"--pkg=burn.pkg", "--count=1"}, true);
    EXPECT_EQ(station.WaitExit(), 0);
    const std::string screen = station.Output();
    for (const char* text :
         {"\x1b[?25l", "\x1b[2KPORT ", "\x1b[3F", "COM2   DEVICE-2", "\x1b[?25h", "totals: burned 1"}) {
        EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
    }
    // The library's own lines would tear the table: they went to a file.
    EXPECT_EQ(screen.find("Detected"), std::string::npos) << screen;
    EXPECT_NE(TestSupport::ReadFile(Dir() / "station_console.txt").find("[COM 2] Detected !"), std::string::npos);
}

// The start line says who signed the package, or that nobody did.
TEST_F(StationTest, StartLineNamesTheSigner) {
    auto start_line = [&] {
        StationProcess station(Dir(), {"--pkg=burn.pkg", "--json"});
        std::string line;
        for (int tries = 0; tries < 3000 && line.empty(); ++tries) {
            const std::string err = station.Err();
            const size_t at = err.find("tarn_station: burning");
            if (at != std::string::npos && err.find('\n', at) != std::string::npos) {
                line = err.substr(at, err.find('\n', at) - at);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        station.Signal(SIGINT);
        EXPECT_EQ(station.WaitExit(), 0) << station.Err();
        fs::remove(Dir() / "station_stderr.txt");  // so that the next run's is read
        return line;
    };
    EXPECT_NE(start_line().find(" members, unsigned) on ports"), std::string::npos);
    TestSupport::SigningKeys keys(Dir());
    keys.Make("line");
    fs::create_directory(Dir() / "trusted_keys");
    fs::copy_file(keys.Public("line"), Dir() / "trusted_keys" / "line.pem");
    keys.Sign("line", Dir() / "burn.pkg");
    const std::string line = start_line();
    EXPECT_NE(line.find(" members, signed by " + keys.Id("line") + ") on ports"), std::string::npos) << line;
}

TEST_F(StationTest, BadInputIsNamedWithoutACrash) {
    struct Case {
        std::vector<std::string> args;
        std::function<void()> prepare;  // changes the directory for the case
        std::string message;
    };
    const std::string settings = TestSupport::ReadFile(Dir() / "Setting.json");
    auto write_settings = [&](const std::string& text) { TestSupport::WriteFile(Dir() / "Setting.json", text); };
    const std::vector<Case> cases = {
        {{"--json"}, nullptr, "--pkg=FILE is required"},
        {{"--pkg=burn.pkg", "--count=0"}, nullptr, "--count needs a whole number above 0: 0"},
        {{"--pkg=burn.pkg", "--speed"}, nullptr, "unknown or incomplete option: --speed"},
        {{"--pkg=missing.pkg"}, nullptr, "package not found: missing.pkg"},
        {{"--pkg=burn.pkg", "--config-dir=nowhere"}, nullptr, "configuration directory not found: nowhere"},
        {{"--pkg=burn.pkg", "--config-dir=/proc"}, nullptr, "configuration directory is not writable: /proc"},
        {{"--pkg=broken.pkg"},
         [&] { TestSupport::WriteFile(Dir() / "broken.pkg", "not a package"); },
         "cannot load the package " + (Dir() / "broken.pkg").string() + ": [Unpack() Error]"},
        {{"--pkg=burn.pkg"},
         [&] { write_settings("{"); },
         "cannot load the settings of " + Dir().string() + ": [LoadConfig] Failed to parse setting.json::"},
        {{"--pkg=burn.pkg"},
         [&] { write_settings(R"({"Setting": {"Level": "four", "BurnPortFilter": "Sim USB"}})"); },
         "Setting.json in " + Dir().string() + " holds a value that is not a number"},
        {{"--pkg=burn.pkg"},
         [&] { write_settings(R"({"Setting": {"Level": "4"}})"); },
         "Setting.json in " + Dir().string() + " has no \"BurnPortFilter\": no port would ever be burned"},
        // Last: the trust store stays for no other case.
        {{"--pkg=burn.pkg"},
         [&] { fs::create_directory(Dir() / "trusted_keys"); },
         "cannot load the package " + (Dir() / "burn.pkg").string() + ": package refused, no signature file"},
    };
    for (const Case& c : cases) {
        write_settings(settings);
        if (c.prepare) c.prepare();
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        StationProcess station(Dir(), args);
        EXPECT_EQ(station.WaitExit(), 2) << c.message;
        EXPECT_NE(station.Err().find("tarn_station: " + c.message), std::string::npos) << station.Err();
        EXPECT_EQ(station.Output(), "") << c.message;
    }
    EXPECT_FALSE(fs::exists(Dir() / "tmp"));
}

}  // namespace
