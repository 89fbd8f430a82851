// SPDX-License-Identifier: Apache-2.0
// tarn_station provisioning tarn_sim devices from its SQLite records: each
// device's flash holds its own identity, byte for byte, a device plugged in
// again keeps its identity, a pool that runs out stops the station taking
// new devices, and a layout that cannot be kept to burns nothing.
#include <httplib.h>
#include <signal.h>

#include <thread>

#include "common/signing_keys.h"
#include "common/sim_process.h"
#include "common/spawn.h"
#include "common/station_process.h"
#include "identity_fixture.h"

namespace BurnTest {
namespace {

using StationHarness::JsonPtr;
using StationHarness::Member;
using StationHarness::StationProcess;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What a job_end event says the device was given.
struct Given {
    std::string serial;
    std::string mac;
};

Given GivenBy(const cJSON* jobEnd) {
    const cJSON* identity = cJSON_GetObjectItem(jobEnd, "identity");
    return {Member(identity, "serial"), Member(identity, "mac")};
}

// The last byte of "02:00:00:00:00:1a".
uint8_t LastMacByte(const std::string& mac) {
    return static_cast<uint8_t>(std::stoul(mac.substr(mac.rfind(':') + 1), nullptr, 16));
}

// An event already read (events of two sources may come in either order),
// else the next one of that kind.
JsonPtr SeenOrWait(StationProcess& station, const std::string& kind) {
    for (const std::string& line : station.Lines()) {
        JsonPtr event(cJSON_Parse(line.c_str()), cJSON_Delete);
        if (event && Member(event.get(), "event") == kind) return event;
    }
    return station.WaitEvent(kind);
}

class IdentityStationTest : public IdentityFixture {
protected:
    // Starts the station with args and waits for its start line (or its
    // end); its exit status after a Ctrl-C, and its standard error.
    std::pair<int, std::string> StartAndStop(const std::vector<std::string>& args) {
        fs::remove(Dir() / "station_stderr.txt");  // so that a former run's is not read
        StationProcess station(Dir(), args);
        for (int tries = 0; tries < 600 && !Has(station.Err(), "Ctrl-C stops") && !Has(station.Err(), "refused");
             ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        station.Signal(SIGINT);
        const int status = station.WaitExit();
        return {status, station.Err()};
    }

    // A device uid on COMport whose flash is kept in its own directory.
    std::unique_ptr<SimHarness::SimProcess> PlugDevice(int port, const std::string& uid) {
        return Plug("COM" + std::to_string(port), {"--uid=" + uid, "--flash-dir=" + FlashDir(uid).string()});
    }
    fs::path FlashDir(const std::string& uid) const { return Dir() / ("flash-" + uid); }

    // Waits for the job end on COMport and checks the device's flash holds
    // the identity the event names.
    Given ExpectStamped(StationProcess& station, int port, const std::string& uid) {
        const JsonPtr end = station.WaitEvent("job_end", "COM" + std::to_string(port));
        if (!end) return {};
        EXPECT_EQ(Member(end.get(), "ok"), "true") << station.Err();
        EXPECT_EQ(Member(end.get(), "uid"), uid);
        const Given given = GivenBy(end.get());
        EXPECT_EQ(Member(end.get(), "serial"), given.serial);
        EXPECT_EQ(given.serial.size(), 10u) << station.Output();
        if (given.serial.size() == 10u && !given.mac.empty()) {
            EXPECT_EQ(IdentityBytes(FlashDir(uid)), Expected(given.serial, LastMacByte(given.mac))) << uid;
        }
        return given;
    }
};

TEST_F(IdentityStationTest, EachDeviceItsOwnIdentityKeptWhenPluggedInAgain) {
    WriteLayout(99);
    StationProcess station(Dir(), {"--pkg=burn.pkg", "--json"});
    std::vector<std::unique_ptr<SimHarness::SimProcess>> sims;
    std::map<std::string, std::string> serials;  // serial -> UID
    std::map<std::string, std::string> macs;
    Given first;
    for (int port = 1; port <= 3; ++port) {
        const std::string uid = "DEV-" + std::to_string(port);
        sims.push_back(PlugDevice(port, uid));
        const Given given = ExpectStamped(station, port, uid);
        serials[given.serial] = uid;
        macs[given.mac] = uid;
        if (port == 1) first = given;
    }
    EXPECT_EQ(serials.size(), 3u) << station.Output();
    EXPECT_EQ(macs.size(), 3u) << station.Output();

    // DEV-1 pulled out and plugged in again, on another port: the same identity.
    sims[0]->Stop();
    ASSERT_TRUE(station.WaitEvent("port_down", "COM1"));
    fs::remove_all(FlashDir("DEV-1"));
    sims[0] = PlugDevice(4, "DEV-1");
    const Given again = ExpectStamped(station, 4, "DEV-1");
    EXPECT_EQ(again.serial, first.serial);
    EXPECT_EQ(again.mac, first.mac);

    station.Signal(SIGINT);
    EXPECT_EQ(station.WaitExit(), 0) << station.Err();

    // Both jobs of DEV-1 are on record with its identity, found by either.
    for (const std::string& find : {"--serial=" + first.serial, "--mac=" + first.mac}) {
        const TestSupport::ProcessResult report = TestSupport::Spawn(
            TARN_BIN_DIR "/tarn_station", {"tarn_station", "--report", "--format=json", find}, Dir().string());
        ASSERT_EQ(report.ExitCode(), 0) << report.err;
        const JsonPtr jobs(cJSON_Parse(report.out.c_str()), cJSON_Delete);
        std::vector<std::string> found;
        const cJSON* job = nullptr;
        cJSON_ArrayForEach(job, jobs.get()) {
            found.push_back(Member(job, "uid") + " " + Member(job, "serial") + " " + Member(job, "macs"));
        }
        const std::string dev1 = "DEV-1 " + first.serial + " " + first.mac;
        EXPECT_EQ(found, (std::vector<std::string>{dev1, dev1})) << report.out;
    }
}

TEST_F(IdentityStationTest, APoolOfThreeForFiveDevicesStopsTheStationTakingNewOnes) {
    WriteLayout(3);
    StationProcess station(Dir(), {"--pkg=burn.pkg", "--json", "--http=127.0.0.1:0"});
    const JsonPtr start = station.WaitEvent("start");
    ASSERT_TRUE(start);
    EXPECT_EQ(Member(start.get(), "signature"), "unsigned");
    const std::string marker = "dashboard at http://127.0.0.1:";
    const size_t at = station.Err().find(marker);
    ASSERT_NE(at, std::string::npos) << station.Err();
    httplib::Client dashboard("127.0.0.1", std::stoi(station.Err().substr(at + marker.size())));

    std::vector<std::unique_ptr<SimHarness::SimProcess>> sims;
    for (int port = 1; port <= 3; ++port) {
        sims.push_back(PlugDevice(port, "DEV-" + std::to_string(port)));
        ExpectStamped(station, port, "DEV-" + std::to_string(port));
    }
    // The fourth device finds the pool empty: refused, left as it came.
    sims.push_back(PlugDevice(4, "DEV-4"));
    const JsonPtr refused = station.WaitEvent("job_end", "COM4");
    ASSERT_TRUE(refused);
    EXPECT_EQ(Member(refused.get(), "code"), "277");
    EXPECT_TRUE(Has(Member(refused.get(), "error_text"), "has run out")) << Member(refused.get(), "error_text");
    sims[3]->Stop();
    EXPECT_EQ(IdentityBytes(FlashDir("DEV-4")), std::string(32, '\xFF'));
    const JsonPtr halted = SeenOrWait(station, "identity");
    ASSERT_TRUE(halted);
    EXPECT_EQ(Member(halted.get(), "ok"), "false");
    const std::string why = R"(the identity pool of field "serial" (SN00000001 to SN00000003) has run out: no new device is taken)";
    EXPECT_TRUE(Has(Member(halted.get(), "text"), why)) << Member(halted.get(), "text");
    EXPECT_TRUE(Has(station.Err(), "no new device is taken")) << station.Err();

    // The dashboard says so, and shows each device's serial on its tile and
    // in the table of recent devices.
    const httplib::Result got = dashboard.Get("/api/state");
    ASSERT_TRUE(got);
    const JsonPtr state(cJSON_Parse(got->body.c_str()), cJSON_Delete);
    ASSERT_TRUE(state) << got->body;
    EXPECT_TRUE(Has(Member(state.get(), "halted"), why)) << got->body;
    const cJSON* com1 = cJSON_GetArrayItem(cJSON_GetObjectItem(state.get(), "ports"), 0);
    EXPECT_EQ(Member(cJSON_GetObjectItem(com1, "last"), "serial"), "SN00000001") << got->body;
    EXPECT_EQ(Member(cJSON_GetObjectItem(cJSON_GetObjectItem(com1, "last"), "identity"), "mac"), "02:00:00:00:00:10");
    const cJSON* recent = cJSON_GetObjectItem(state.get(), "recent");
    EXPECT_EQ(Member(cJSON_GetArrayItem(recent, 0), "serial"), "");  // DEV-4, refused
    EXPECT_EQ(Member(cJSON_GetArrayItem(recent, 1), "serial"), "SN00000003");

    // The fifth device is not taken at all. The port watch looks every
    // 100 ms; a second and a half is plenty for it to have started a job.
    sims.push_back(PlugDevice(5, "DEV-5"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    station.Signal(SIGINT);
    EXPECT_EQ(station.WaitExit(), 1) << station.Err();
    EXPECT_FALSE(Has(station.Output(), R"("port":"COM5")")) << station.Output();
    sims[4]->Stop();
    EXPECT_EQ(IdentityBytes(FlashDir("DEV-5")), std::string(32, '\xFF'));
}

// Each refused before the package is burned into anything: exit status 2,
// the fault named.
TEST_F(IdentityStationTest, ALayoutThatCannotBeKeptToIsRefusedAtStart) {
    // Opens the pools in records.db as SN00000001 to SN00000002.
    const auto [opened, openedErr] = StartAndStop({"--pkg=burn.pkg", "--json"});
    ASSERT_EQ(opened, 0) << openedErr;
    TestSupport::WriteFile(Dir() / "wide.json", R"({"partition": "identity", "fields": [
        {"name": "serial", "kind": "text", "offset": 0, "size": 12, "prefix": "SN", "digits": 8, "first": 1, "last": 9},
        {"name": "mac", "kind": "mac", "offset": 12, "count": 1, "first": "02:00:00:00:00:10", "last": "02:00:00:00:00:ff"}]})");
    TestSupport::WriteFile(Dir() / "large.json", R"({"partition": "identity", "fields": [
        {"name": "serial", "kind": "text", "offset": 24, "size": 12, "prefix": "SN", "digits": 8, "first": 1, "last": 9}]})");
    TestSupport::WriteFile(Dir() / "other.json", R"({"partition": "nvram", "fields": [
        {"name": "serial", "kind": "text", "offset": 0, "size": 12, "prefix": "SN", "digits": 8, "first": 1, "last": 9}]})");
    TestSupport::WriteFile(Dir() / "bad.json", R"({"partition": "identity", "fields": [{"name": "s", "kind": "uuid", "offset": 0}]})");
    const struct {
        std::vector<std::string> options;
        std::string named;
    } cases[] = {
        {{"--records=off"}, "identities are kept in the job records"},
        {{"--identity=bad.json"}, R"(bad.json: field "s": unknown kind "uuid")"},
        {{"--identity=missing.json"}, "missing.json: cannot be read"},
        {{"--identity=large.json"}, R"(field "serial" reaches byte 36 of partition "identity", whose template has 32 bytes)"},
        {{"--identity=other.json"}, R"(the package has no CODE member of partition "nvram")"},
        {{"--identity=wide.json"}, R"(the records hold the identity pool of field "serial" (SN00000001 to SN00000009) with another)"},
    };
    for (const auto& refusal : cases) {
        std::vector<std::string> args = {"--pkg=burn.pkg", "--json"};
        args.insert(args.end(), refusal.options.begin(), refusal.options.end());
        StationProcess station(Dir(), args);
        EXPECT_EQ(station.WaitExit(), 2) << refusal.options[0];
        EXPECT_TRUE(Has(station.Err(), refusal.named)) << refusal.options[0] << ":\n" << station.Err();
    }
}

// With trusted_keys/ in the configuration directory, identity.json is used
// only with identity.json.sig by a trusted, unrevoked key over its very bytes.
TEST_F(IdentityStationTest, WithATrustStoreOnlyASignedLayoutIsUsed) {
    TestSupport::SigningKeys keys(Dir());
    for (const char* name : {"line", "old", "stranger"}) keys.Make(name);
    fs::create_directory(Dir() / "trusted_keys");
    fs::copy_file(keys.Public("line"), Dir() / "trusted_keys" / "line.pem");
    fs::copy_file(keys.Public("old"), Dir() / "trusted_keys" / "old.pem");
    TestSupport::WriteFile(Dir() / "trusted_keys" / "revoked", keys.Id("old") + "\n");
    keys.Sign("line", Dir() / "burn.pkg");
    const fs::path layout = Dir() / "identity.json";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string refusal;  // empty: the layout is used
    } cases[] = {
        {"signed", [&] { keys.Sign("line", layout); }, ""},
        {"unsigned", [&] { fs::remove(layout.string() + ".sig"); }, "refused, no signature file"},
        {"changed after signing",
         [&] {
             keys.Sign("line", layout);
             WriteLayout(99999);
         },
         "refused, signature does not match"},
        {"signed by a key not in the store", [&] { keys.Sign("stranger", layout); }, "refused, signature does not match"},
        {"signed by a revoked key", [&] { keys.Sign("old", layout); }, "refused, key revoked " + keys.Id("old")},
        {"the signature of another file",
         [&] { keys.Sign("line", Dir() / "burn.pkg", layout.string() + ".sig"); },
         "refused, signature does not match"},
    };
    for (const auto& check : cases) {
        WriteLayout(9);
        check.make();
        const auto [status, err] = StartAndStop({"--pkg=burn.pkg", "--json"});
        if (check.refusal.empty()) {
            EXPECT_EQ(status, 0) << check.name << ":\n" << err;
            EXPECT_TRUE(Has(err, "Ctrl-C stops")) << check.name << ":\n" << err;
        } else {
            EXPECT_EQ(status, 2) << check.name << ":\n" << err;
            EXPECT_TRUE(Has(err, "identity.json: " + check.refusal)) << check.name << ":\n" << err;
        }
    }
}

}  // namespace
}  // namespace BurnTest
