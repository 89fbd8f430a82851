// SPDX-License-Identifier: Apache-2.0
// A line: four tarn_station processes on one PostgreSQL server of the test's
// own, each burning tarn_sim devices that take their identities through
// leases, while stations are killed mid-burn (and started again, the same
// devices plugged in again) and the server is stopped for a while. One
// device is burned on two stations while the server is away: a conflict
// that must be reported. At the end every identity is on at most one UID,
// every burned device holds the identity its record names, and nothing
// void is bound.
//
// The short run is part of the suite; the full one (200 devices a station,
// the server stopped for a minute) is run by hand:
//   build/tests/identity/identity_line_test --gtest_also_run_disabled_tests --gtest_filter='*Full*'
#include <signal.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/postgres_server.h"
#include "common/sim_process.h"
#include "common/station_process.h"
#include "identity_fixture.h"
#include "record_db.h"

namespace BurnTest {
namespace {

using namespace std::chrono_literals;
using StationHarness::JsonPtr;
using StationHarness::Member;
using StationHarness::StationProcess;

struct Scale {
    int devices;                  // new devices a station burns
    int ports;                    // devices a station burns at once
    int lease;                    // devices a lease serves
    std::chrono::seconds outage;  // how long the server is stopped
    int kills;                    // SIGKILLs of each station mid-burn
};

// The port the shared device is plugged into, apart from the others.
constexpr int kSharedPort = 9;
const char* const kShared = "SHARED";

// What a device was given by its last burned job.
struct Given {
    std::string serial;
    std::string mac;
    std::string station;
};

class IdentityLineTest : public IdentityFixture {
protected:
    void SetUp() override {
        IdentityFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        Server().Start();
        Server().DropRecords();
        TestSupport::WriteFile(Dir() / "identity.json", R"({"partition": "identity", "fields": [
            {"name": "serial", "kind": "text", "offset": 0, "size": 12, "prefix": "SN", "digits": 8, "first": 1, "last": 99999999},
            {"name": "mac", "kind": "mac", "offset": 12, "count": 1, "first": "02:00:00:00:00:10", "last": "02:00:00:ff:ff:ff"},
            {"name": "check", "kind": "crc32", "offset": 28, "from": 0, "to": 28}]})");
    }

    void RunLine(const Scale& scale);

    static TestSupport::PostgresServer& Server() { return TestSupport::SharedServer(); }
};

// The image a device with this serial and MAC address holds.
std::string ExpectedImage(const std::string& serial, const std::string& mac) {
    std::string image = serial + std::string(12 - serial.size(), '\0');
    for (size_t at = 0; at < mac.size(); at += 3)
        image += static_cast<char>(std::stoul(mac.substr(at, 2), nullptr, 16));
    image += std::string(28 - image.size(), '\xEE');
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(image.data()), 28);
    for (int byte = 0; byte < 4; ++byte) image += static_cast<char>(crc >> (8 * byte));
    return image;
}

// One station of the line: its directory (configuration, port map,
// outbox, lease file), its process, and what its events told.
class LineStation {
public:
    LineStation(const fs::path& base, int number, const Scale& scale, std::string records)
        : _name("st" + std::to_string(number)),
          _dir(base / _name),
          _base(base),
          _lease(scale.lease),
          _records(std::move(records)) {
        fs::create_directories(_dir);
        for (const char* file : {"Setting.json", "identity.json"}) fs::copy_file(base / file, _dir / file);
        Start();
    }

    void Start() {
        _seen = 0;
        _process = std::make_unique<StationProcess>(
            _dir, std::vector<std::string>{"--pkg=" + (_base / kPackage).string(), "--json", "--records=" + _records,
                                           "--station=" + _name, "--identity-lease=" + std::to_string(_lease)});
    }
    void Kill() {
        Collect();
        _process->Signal(SIGKILL);
        _process.reset();
    }
    // Ctrl-C and the exit status.
    int Stop() {
        _process->Signal(SIGINT);
        const int status = _process->WaitExit();
        Collect();
        return status;
    }

    std::unique_ptr<SimHarness::SimProcess> Plug(int port, const std::string& uid) {
        auto sim = std::make_unique<SimHarness::SimProcess>(
            _dir, "COM" + std::to_string(port),
            std::vector<std::string>{"--flash=" + (_base / "flash.json").string(), "--uid=" + uid,
                                     "--flash-dir=" + FlashDir(uid).string()});
        EXPECT_TRUE(sim->WaitReady()) << uid;
        return sim;
    }
    fs::path FlashDir(const std::string& uid) const { return _base / ("flash-" + uid); }

    // The next event of that kind; nothing when the station said nothing
    // for a minute.
    JsonPtr Next(const char* kind) {
        JsonPtr event = _process->WaitEvent(kind);
        Collect();
        return event;
    }
    // Waits (at most a minute) until the station has said the server is back
    // for identities since it last said it was away: it has handed over.
    void WaitHandedOver() {
        for (int lines = 0; lines < 10000; ++lines) {
            const size_t away = _notices.rfind("cannot be reached for identities");
            if (away == std::string::npos || _notices.find("is back:", away) != std::string::npos) return;
            if (_process->NextLine().empty()) break;
            Collect();
        }
        ADD_FAILURE() << _name << " did not hand over:\n" << _notices;
    }
    StationProcess& Process() { return *_process; }
    const std::string& Name() const { return _name; }
    const std::string& Notices() const { return _notices; }

private:
    // The identity notices among the lines read so far.
    void Collect() {
        if (!_process) return;
        const std::vector<std::string>& lines = _process->Lines();
        for (; _seen < lines.size(); ++_seen) {
            JsonPtr event(cJSON_Parse(lines[_seen].c_str()), cJSON_Delete);
            if (event && Member(event.get(), "event") == "identity") _notices += Member(event.get(), "text") + "\n";
        }
    }

    const std::string _name;
    const fs::path _dir;
    const fs::path _base;
    const int _lease;
    const std::string _records;
    std::unique_ptr<StationProcess> _process;
    size_t _seen = 0;
    std::string _notices;
};

void IdentityLineTest::RunLine(const Scale& scale) {
    constexpr int kStations = 4;
    std::vector<std::unique_ptr<LineStation>> stations;
    for (int s = 0; s < kStations; ++s)
        stations.push_back(std::make_unique<LineStation>(Dir(), s, scale, Server().Url()));

    std::mutex lock;                         // guards what follows
    std::map<std::string, Given> given;      // by UID: the last burned job's identity
    std::vector<std::string> sharedSerials;  // what st0, then st1, gave the shared device
    std::atomic<int> progress{0};            // devices burned, all stations
    std::atomic<bool> away{false};
    std::atomic<int> shareTurn{-1};  // the station that burns the shared device next (st0, st1; then 2: done)
    std::atomic<int> restarted{0};   // kills after which the station burned again

    // Each station burns its devices, ports at a time; a batch is killed
    // mid-burn scale.kills times, and the station started again with the
    // same devices; a device that fails is plugged in again later.
    auto feed = [&](LineStation& station, int number) {
        std::deque<std::string> waiting;
        for (int d = 0; d < scale.devices; ++d)
            waiting.push_back("L" + std::to_string(number) + "-" + std::to_string(d));
        int kills = 0;
        int tries = 0;
        bool killed = false;  // and not burned a device since
        // st0 and st1 stay until they have burned the shared device.
        while ((!waiting.empty() || (number < 2 && shareTurn < 2)) && !HasFailure() && tries < 400 * scale.devices) {
            // The shared device is burned alone, st0 then st1, at the start
            // of the outage, while their leases still have some: their other
            // devices wait.
            const bool sharing = number < 2 && shareTurn == number;
            const bool holdBack = number < 2 && shareTurn >= 0 && shareTurn < 2 && !sharing;
            if (holdBack || (!sharing && waiting.empty())) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            ++tries;
            std::vector<std::string> batch;
            while (!sharing && !waiting.empty() && static_cast<int>(batch.size()) < scale.ports) {
                batch.push_back(waiting.front());
                waiting.pop_front();
            }
            std::vector<std::unique_ptr<SimHarness::SimProcess>> sims;
            for (size_t i = 0; i < batch.size(); ++i) sims.push_back(station.Plug(static_cast<int>(i) + 1, batch[i]));
            if (sharing) sims.push_back(station.Plug(kSharedPort, kShared));
            // The kills come while the server answers, in the first quarter
            // of the station's devices (the outage starts at a third).
            const int done = scale.devices - static_cast<int>(waiting.size()) - static_cast<int>(batch.size());
            const bool kill =
                !away && kills < scale.kills && done >= (kills + 1) * scale.devices / (4 * scale.kills + 4);
            if (kill) {
                // Mid-burn: after the UID was read, a little later each time.
                if (!station.Next("uid")) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(40 * kills));
                station.Kill();
                ++kills;
                killed = true;
                sims.clear();
                station.Start();
                waiting.insert(waiting.begin(), batch.begin(), batch.end());
                continue;
            }
            bool refused = false;
            for (size_t ended = 0; ended < batch.size() + (sharing ? 1 : 0); ++ended) {
                const JsonPtr end = station.Next("job_end");
                if (!end) return;
                const std::string uid = Member(end.get(), "uid");
                const bool ok = Member(end.get(), "ok") == "true";
                if (!ok && uid != kShared) waiting.push_back(uid);
                refused |= !ok;
                if (!ok) continue;
                const cJSON* identity = cJSON_GetObjectItem(end.get(), "identity");
                const std::lock_guard<std::mutex> hold(lock);
                given[uid] = {Member(identity, "serial"), Member(identity, "mac"), station.Name()};
                if (killed) ++restarted;
                killed = false;
                if (uid == kShared) {
                    sharedSerials.push_back(given[uid].serial + " by " + station.Name());
                    ++shareTurn;
                } else {
                    ++progress;
                }
            }
            sims.clear();
            // A lease used up while the server is away refuses new devices.
            if (refused) std::this_thread::sleep_for(away ? 1s : 100ms);
        }
        EXPECT_TRUE(waiting.empty()) << station.Name() << " left " << waiting.size() << " devices unburned";
        EXPECT_EQ(kills, scale.kills) << station.Name() << " was not killed as often as planned";
    };
    std::vector<std::thread> feeders;
    for (int s = 0; s < kStations; ++s) feeders.emplace_back(feed, std::ref(*stations[s]), s);

    // A third of the way, once every station has been killed and burns
    // again (so st0 and st1 hold leases), the server is stopped; meanwhile
    // one device is burned on st0 and then on st1, each from its lease.
    while ((progress < kStations * scale.devices / 3 || restarted < kStations * scale.kills) && !HasFailure()) {
        std::this_thread::sleep_for(50ms);
    }
    Server().Stop();
    away = true;
    const auto stopped = std::chrono::steady_clock::now();
    shareTurn = 0;
    while (shareTurn < 2 && !HasFailure() && std::chrono::steady_clock::now() < stopped + 5 * scale.outage) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(shareTurn, 2) << "the shared device was not burned on both stations";
    shareTurn = 2;
    std::this_thread::sleep_until(stopped + scale.outage);
    Server().Start();
    away = false;
    for (auto& feeder : feeders) feeder.join();
    ASSERT_FALSE(HasFailure());

    // Every station has handed over and sent its records: then it stops.
    auto server = [&](const std::string& sql, const std::vector<Records::Param>& params = {}) {
        std::string error;
        auto db = Records::OpenPostgres(Server().AdminUrl(), error);
        std::string out;
        if (!db || !db->Run(
                       sql, params, [&](const Records::RowView& row) { out = row.String(0); }, error)) {
            ADD_FAILURE() << sql << ": " << error;
        }
        return out;
    };
    const std::string burned = std::to_string(given.size());
    for (int wait = 0; wait < 600; ++wait) {
        if (server("SELECT COUNT(DISTINCT uid) FROM jobs WHERE result_code = 0") == burned) break;
        std::this_thread::sleep_for(100ms);
    }
    std::string notices;
    for (auto& station : stations) station->WaitHandedOver();
    for (auto& station : stations) {
        // 1: some device failed (refused while the lease was used up).
        EXPECT_LE(station->Stop(), 1) << station->Process().Err();
        notices += station->Notices();
    }

    // The conflict: reported, and the device holds the newer (st1's).
    ASSERT_EQ(sharedSerials.size(), 2u) << ::testing::PrintToString(sharedSerials) << notices;
    for (std::string& serial : sharedSerials) serial = serial.substr(0, serial.find(' '));
    EXPECT_NE(sharedSerials[0], sharedSerials[1]);
    EXPECT_NE(notices.find("IDENTITY CONFLICT: the device \"SHARED\" was given \"serial\" " + sharedSerials[0]),
              std::string::npos)
        << notices;
    EXPECT_NE(notices.find("it holds the newer, " + sharedSerials[1]), std::string::npos) << notices;

    // Every burned device holds the identity its last job's record names,
    // which is the one the server binds to its UID; no serial twice.
    std::set<std::string> serials;
    for (const auto& [uid, identity] : given) {
        EXPECT_TRUE(serials.insert(identity.serial).second) << identity.serial << " on two devices";
        EXPECT_EQ(IdentityBytes(Dir() / ("flash-" + uid)), ExpectedImage(identity.serial, identity.mac)) << uid;
        EXPECT_EQ(
            server("SELECT serial FROM jobs WHERE uid = $1 AND result_code = 0 ORDER BY ended_at DESC LIMIT 1", {uid}),
            identity.serial)
            << uid;
        EXPECT_EQ(server("SELECT value FROM identity_values WHERE pool = 'serial' AND uid = $1", {uid}),
                  std::to_string(std::stoul(identity.serial.substr(2))))
            << uid;
    }
    EXPECT_EQ(server("SELECT COUNT(*) FROM identity_values v JOIN identity_void d ON d.pool = v.pool AND"
                     " v.value BETWEEN d.first_value AND d.last_value"),
              "0");
    EXPECT_EQ(server("SELECT COUNT(*) FROM identity_values WHERE pool = 'serial'"), burned);
}

TEST_F(IdentityLineTest, FourStationsThroughKillsAndAServerOutage) { RunLine({8, 2, 8, std::chrono::seconds(6), 1}); }

TEST_F(IdentityLineTest, DISABLED_FullLineOf200DevicesAStationAndAMinuteWithoutTheServer) {
    RunLine({200, 4, 100, std::chrono::seconds(60), 2});
}

}  // namespace
}  // namespace BurnTest
