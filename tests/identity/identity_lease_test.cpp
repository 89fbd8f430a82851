// SPDX-License-Identifier: Apache-2.0
// Line-mode identities through leases, against a PostgreSQL server of the
// test's own: a station goes on giving identities from its lease while the
// server is away and hands them over when it is back; a UID given two
// identities is reported and keeps the newer; leases never overlap; a
// station killed mid-way has the unused rest of its lease made void at its
// next start.
//
// A station is cut off from a running server by shutting its role out
// (NOLOGIN and its sessions ended), so that another party can still take
// identities meanwhile; stopping the server is the other way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "common/postgres_server.h"
#include "common/temp_dir.h"
#include "identity_pools.h"
#include "lease_server.h"
#include "provisioner.h"
#include "schema.h"

namespace {

using namespace std::chrono_literals;

const char* const kLayout = R"({"partition": "identity", "fields": [
   {"name": "serial", "kind": "text", "offset": 0, "size": 8, "prefix": "SN", "digits": 4, "first": 1, "last": 9999},
   {"name": "mac", "kind": "mac", "offset": 8, "count": 2, "first": "02:00:00:00:00:00", "last": "02:00:00:00:ff:ff"}]})";

Identity::Layout TheLayout() {
    std::string error;
    auto layout = Identity::ParseLayout(kLayout, error);
    if (!layout) throw std::runtime_error(error);
    return *layout;
}

class IdentityLeaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        Server().Start();
        Server().Admin("ALTER ROLE tarn LOGIN");
        Server().DropRecords();
    }

    // A station taking identities through leases of devices devices each.
    std::unique_ptr<Identity::Provisioner> Station(const std::string& name, uint64_t devices) {
        std::string error;
        auto station = Identity::Provisioner::OpenLeased(TheLayout(), Server().Url(), (_dir / (name + ".db")).string(),
                                                         devices, name, error);
        EXPECT_TRUE(station) << error;
        return station;
    }
    // A station taking from the server directly, as a superuser: it reaches
    // the server while the stations' role is shut out.
    std::unique_ptr<Identity::Provisioner> DirectStation(const std::string& name) {
        std::string error;
        auto db = Records::WithSchema(Records::OpenPostgres(Server().AdminUrl(), error), "server", error);
        EXPECT_TRUE(db) << error;
        auto station = Identity::Provisioner::Open(TheLayout(), std::move(db), name, error);
        EXPECT_TRUE(station) << error;
        return station;
    }

    static void ShutOut() {
        Server().Admin("ALTER ROLE tarn NOLOGIN");
        Server().Admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'tarn'");
    }
    static void LetIn() { Server().Admin("ALTER ROLE tarn LOGIN"); }

    // The serial a station gives uid ("" when refused, with the reason kept).
    std::string Serial(Identity::Provisioner& station, const std::string& uid) {
        const Identity::Answer answer = station.ImageFor(uid, _template);
        _refusal = answer.refusal;
        return answer.given ? answer.texts.front().second : "";
    }

    // The station's notices until one holds text (at most 15 s), all of them.
    static std::string NoticesUntil(Identity::Provisioner& station, const std::string& text) {
        std::string all;
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (all.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& line : station.TakeNotices()) all += line + "\n";
            std::this_thread::sleep_for(20ms);
        }
        return all;
    }

    // One text of the server's answer to sql (rows joined by ",").
    static std::string Query(const std::string& sql) {
        std::string error;
        auto db = Records::OpenPostgres(Server().AdminUrl(), error);
        if (!db) throw std::runtime_error(error);
        std::string out;
        if (!db->Run(
                sql, {}, [&](const Records::RowView& row) { out += (out.empty() ? "" : ",") + row.String(0); },
                error)) {
            throw std::runtime_error(sql + ": " + error);
        }
        return out;
    }

    TestSupport::TempDir _dir;
    const std::vector<uint8_t> _template = std::vector<uint8_t>(20, 0);
    std::string _refusal;
    static TestSupport::PostgresServer& Server() { return TestSupport::SharedServer(); }
};

TEST_F(IdentityLeaseTest, AStationGivesFromItsLeaseWhileTheServerIsStoppedAndHandsOverWhenItIsBack) {
    auto station = Station("st1", 4);
    ASSERT_TRUE(station);
    EXPECT_EQ(Serial(*station, "A"), "SN0001") << _refusal;

    Server().Stop();
    EXPECT_EQ(Serial(*station, "B"), "SN0002") << _refusal;
    EXPECT_EQ(Serial(*station, "A"), "SN0001") << "a device seen before keeps its identity";
    EXPECT_EQ(Serial(*station, "C"), "SN0003") << _refusal;
    EXPECT_EQ(Serial(*station, "D"), "SN0004") << _refusal;
    // The lease of four is used up and no new one can be had: refused, but
    // the pool has not run out.
    const Identity::Answer spent = station->ImageFor("E", _template);
    EXPECT_FALSE(spent.given);
    EXPECT_NE(spent.refusal.find("no identity is left in station st1's lease"), std::string::npos) << spent.refusal;
    EXPECT_FALSE(spent.ranOut);
    std::string notices = NoticesUntil(*station, "cannot be reached");
    EXPECT_NE(notices.find("postgresql://tarn:***@"), std::string::npos) << notices;

    Server().Start();
    notices += NoticesUntil(*station, "is back:");
    EXPECT_NE(notices.find("is back: 4 identity binding(s) of station st1 handed over"), std::string::npos) << notices;
    EXPECT_EQ(notices.find(TestSupport::PostgresServer::kPassword), std::string::npos) << notices;
    EXPECT_EQ(
        Query("SELECT string_agg(uid || '=' || value, ' ' ORDER BY uid) FROM identity_values WHERE pool = 'serial'"),
        "A=1 B=2 C=3 D=4");
    // Back on the server: a new lease serves the next device.
    EXPECT_EQ(Serial(*station, "E"), "SN0005") << _refusal;
}

TEST_F(IdentityLeaseTest, AUidGivenTwoIdentitiesIsReportedAndKeepsTheNewer) {
    struct Case {
        const char* name;
        bool leaseGivesFirst;  // the cut-off station gives before the other one
    };
    for (const Case& c : {Case{"the other station's is newer", true}, Case{"the lease's is newer", false}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto station = Station(c.leaseGivesFirst ? "st1" : "st3", 10);
        auto other = DirectStation("st2");
        ASSERT_TRUE(station && other);
        ASSERT_EQ(Serial(*station, "W"), "SN0001");  // the lease: SN0001..SN0010; the pool's next: SN0011

        ShutOut();
        std::string lease;
        std::string direct;
        if (c.leaseGivesFirst) {
            lease = Serial(*station, "X");
            std::this_thread::sleep_for(5ms);  // times are kept to the millisecond
            direct = Serial(*other, "X");
        } else {
            direct = Serial(*other, "X");
            std::this_thread::sleep_for(5ms);
            lease = Serial(*station, "X");
        }
        ASSERT_EQ(lease, "SN0002") << _refusal;
        ASSERT_EQ(direct, "SN0011");
        const std::string newer = c.leaseGivesFirst ? direct : lease;
        const std::string older = c.leaseGivesFirst ? lease : direct;

        LetIn();
        const std::string notices = NoticesUntil(*station, "is back:");
        EXPECT_NE(notices.find("IDENTITY CONFLICT: the device \"X\" was given \"serial\" " + older), std::string::npos)
            << notices;
        EXPECT_NE(notices.find("it holds the newer, " + newer + ", and " + older + " is void"), std::string::npos)
            << notices;
        // The server binds the newer; the older is void, for that UID, and
        // never given again: the next devices take new values.
        const std::string newerValue = std::to_string(std::stoi(newer.substr(2)));
        const std::string olderValue = std::to_string(std::stoi(older.substr(2)));
        EXPECT_EQ(Query("SELECT value FROM identity_values WHERE pool = 'serial' AND uid = 'X'"), newerValue);
        EXPECT_EQ(Query("SELECT first_value || ' ' || reason || ' ' || uid || ' ' || kept_value FROM identity_void"
                        " WHERE pool = 'serial'"),
                  olderValue + " conflict X " + newerValue);
        EXPECT_EQ(Serial(*station, "X"), newer);
        EXPECT_EQ(Serial(*other, "X"), newer);
        EXPECT_EQ(Serial(*other, "Y"), "SN0012");
        EXPECT_EQ(Serial(*station, "Z"), "SN0003");
    }
}

// Two stations back at once hand over what each gave one device while the
// server was away, at the same moment: the newer is kept and the older made
// void, whichever transaction comes first, never both refused.
TEST_F(IdentityLeaseTest, TwoStationsHandingOverOneDeviceAtOnceKeepTheNewer) {
    ASSERT_TRUE(Station("st0", 1));  // the pools on the server
    const Records::IdentityPool serial = Identity::PoolsOf(TheLayout()).front();
    ASSERT_EQ(serial.name, "serial");
    std::string error;
    std::unique_ptr<Records::RecordDb> servers[2] = {Records::OpenPostgres(Server().Url(), error),
                                                     Records::OpenPostgres(Server().Url(), error)};
    ASSERT_TRUE(servers[0] && servers[1]) << error;
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        const std::string uid = "X" + std::to_string(round);
        const uint64_t older = 1000 + 2 * round;
        const Records::LocalBinding given[2] = {{"serial", older, uid, "2026-01-01T00:00:00.000Z"},
                                                {"serial", older + 1, uid, "2026-01-01T00:00:01.000Z"}};
        Records::HandedOver handed[2];
        std::atomic<int> ready{0};
        std::vector<std::thread> stations;
        for (int s = 0; s < 2; ++s) {
            stations.emplace_back([&, s] {
                for (++ready; ready < 2;) {
                }
                handed[s] = Records::HandOver(*servers[s], given[s], serial, "st" + std::to_string(s + 1),
                                              "2026-01-01T00:00:02.000Z");
            });
        }
        for (auto& station : stations) station.join();
        SCOPED_TRACE(uid);
        // The first to come binds its own; the second finds it and keeps the newer.
        ASSERT_TRUE(handed[0].ok && handed[1].ok) << handed[0].error << handed[1].error;
        ASSERT_NE(handed[0].conflict.has_value(), handed[1].conflict.has_value());
        for (int s = 0; s < 2; ++s) EXPECT_EQ(handed[s].kept, handed[s].conflict ? older + 1 : given[s].value);
        EXPECT_EQ(Query("SELECT value FROM identity_values WHERE uid = '" + uid + "'"), std::to_string(older + 1));
        EXPECT_EQ(Query("SELECT first_value || ' ' || reason FROM identity_void WHERE uid = '" + uid + "'"),
                  std::to_string(older) + " conflict");
    }
}

TEST_F(IdentityLeaseTest, LeasesOfStationsTakingAtOnceNeverOverlap) {
    constexpr int kStations = 3;
    constexpr int kDevices = 30;
    std::vector<std::vector<std::string>> serials(kStations);
    std::vector<std::thread> threads;
    for (int s = 0; s < kStations; ++s) {
        threads.emplace_back([&, s] {
            // Small leases: each station leases again every few devices.
            auto station = Station("st" + std::to_string(s), 3);
            if (!station) return;
            for (int d = 0; d < kDevices; ++d) {
                serials[s].push_back(Serial(*station, "DEV-" + std::to_string(s) + "-" + std::to_string(d)));
            }
            for (const std::string& line : station->TakeNotices()) ADD_FAILURE() << line;
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> distinct;
    for (const auto& one : serials) {
        ASSERT_EQ(one.size(), static_cast<size_t>(kDevices));
        for (const std::string& serial : one) {
            EXPECT_FALSE(serial.empty()) << _refusal;
            EXPECT_TRUE(distinct.insert(serial).second) << serial << " given twice";
        }
    }
    EXPECT_EQ(Query("SELECT COUNT(*) FROM identity_leases a JOIN identity_leases b ON a.pool = b.pool AND a.id < b.id"
                    " AND a.first_value <= b.last_value AND b.first_value <= a.last_value"),
              "0");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM identity_values"), std::to_string(2 * kStations * kDevices));
}

TEST_F(IdentityLeaseTest, AStationKilledMidLeaseHasItsUnusedRestMadeVoidAtItsNextStart) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Two devices while the server answers, two while it does not, then
        // the station dies without a word.
        auto station = Station("st9", 10);
        const bool given = station && Serial(*station, "K1") == "SN0001" && Serial(*station, "K2") == "SN0002";
        ShutOut();
        const bool offline = given && Serial(*station, "K3") == "SN0003" && Serial(*station, "K4") == "SN0004";
        if (!offline) ::_exit(1);
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the station's run failed: " << status;
    LetIn();

    auto station = Station("st9", 10);
    ASSERT_TRUE(station);
    const std::string notices = NoticesUntil(*station, "void");
    EXPECT_NE(notices.find("the identities of 6 device(s) that station st9 leased and never gave are void"),
              std::string::npos)
        << notices;
    EXPECT_EQ(
        Query("SELECT string_agg(uid || '=' || value, ' ' ORDER BY uid) FROM identity_values WHERE pool = 'serial'"),
        "K1=1 K2=2 K3=3 K4=4");
    EXPECT_EQ(Query("SELECT string_agg(first_value || '-' || last_value || ' ' || reason, ',' ORDER BY pool)"
                    " FROM identity_void"),
              std::to_string(0x020000000000 + 8) + "-" + std::to_string(0x020000000000 + 19) + " unused,5-10 unused");
    // The devices keep theirs; a new one comes from a new lease.
    EXPECT_EQ(Serial(*station, "K3"), "SN0003");
    EXPECT_EQ(Serial(*station, "K5"), "SN0011");
}

}  // namespace
