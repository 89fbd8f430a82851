// SPDX-License-Identifier: Apache-2.0
// The identity store on an SQLite file and on a PostgreSQL server of the
// test's own: a UID keeps its values, new UIDs take the next blocks, a pool
// that runs out says which, and threads taking at once on their own
// connections never give one value to two UIDs.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "common/postgres_server.h"
#include "common/temp_dir.h"
#include "identity_layout.h"
#include "identity_pools.h"
#include "identity_store.h"
#include "schema.h"

namespace {

using Records::TakenIdentity;

const char* const kLayout = R"({"partition": "identity", "fields": [
   {"name": "serial", "kind": "text", "offset": 0, "size": 16, "prefix": "SN", "digits": 8, "first": 1, "last": LAST},
   {"name": "mac", "kind": "mac", "offset": 16, "count": 2, "first": "02:00:00:00:00:fe", "last": "02:00:00:ff:ff:ff"}]})";

std::vector<Records::IdentityPool> PoolsWithLastSerial(int last) {
    std::string text = kLayout;
    text.replace(text.find("LAST"), 4, std::to_string(last));
    std::string error;
    const auto layout = Identity::ParseLayout(text, error);
    EXPECT_TRUE(layout) << error;
    return layout ? Identity::PoolsOf(*layout) : std::vector<Records::IdentityPool>{};
}

enum class Backend { kSqlite, kPostgres };

class IdentityStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    static void TearDownTestSuite() {
        delete _server;
        _server = nullptr;
    }
    void SetUp() override {
        if (GetParam() == Backend::kPostgres) {
            if (!_server) _server = new TestSupport::PostgresServer();
            _server->DropRecords();
        }
    }

    // A connection of its own with the tables current.
    std::unique_ptr<Records::RecordDb> Open() {
        std::string error;
        auto db = GetParam() == Backend::kSqlite ? Records::OpenSqlite((_dir / "records.db").string(), error)
                                                 : Records::OpenPostgres(_server->Url(), error);
        db = Records::WithSchema(std::move(db), "records", error);
        EXPECT_TRUE(db) << error;
        return db;
    }

    TestSupport::TempDir _dir;
    static TestSupport::PostgresServer* _server;
};

TestSupport::PostgresServer* IdentityStoreTest::_server = nullptr;

std::map<std::string, uint64_t> ValuesOf(const TakenIdentity& taken) {
    std::map<std::string, uint64_t> values;
    for (const auto& value : taken.values) values[value.pool] = value.value;
    return values;
}

TEST_P(IdentityStoreTest, AUidKeepsItsIdentityAndANewOneTakesTheNextBlock) {
    auto db = Open();
    ASSERT_TRUE(db);
    Records::IdentityStore store(*db);
    std::string error;
    ASSERT_TRUE(store.UsePools(PoolsWithLastSerial(99), error)) << error;

    // A UID is device text: quotes and SQL in it are only its bytes.
    const std::string odd = "UID'); DROP TABLE identity_values; --";
    const TakenIdentity first = store.Take("UID-A", "st1");
    const TakenIdentity second = store.Take(odd, "st1");
    const TakenIdentity again = store.Take("UID-A", "st2");
    ASSERT_EQ(first.end, TakenIdentity::End::kTaken) << first.error;
    ASSERT_EQ(second.end, TakenIdentity::End::kTaken) << second.error;
    ASSERT_EQ(again.end, TakenIdentity::End::kTaken) << again.error;
    EXPECT_EQ(ValuesOf(first), (std::map<std::string, uint64_t>{{"serial", 1}, {"mac", 0x0200000000fe}}));
    EXPECT_EQ(ValuesOf(second), (std::map<std::string, uint64_t>{{"serial", 2}, {"mac", 0x020000000100}}));
    EXPECT_EQ(ValuesOf(again), ValuesOf(first));
    EXPECT_TRUE(first.fresh);
    EXPECT_FALSE(again.fresh);

    // A second connection (another station) sees the same bindings.
    auto other = Open();
    ASSERT_TRUE(other);
    Records::IdentityStore station2(*other);
    ASSERT_TRUE(station2.UsePools(PoolsWithLastSerial(99), error)) << error;
    EXPECT_EQ(ValuesOf(station2.Take(odd, "st2")), ValuesOf(second));

    // The same pool described otherwise would give values twice.
    EXPECT_FALSE(station2.UsePools(PoolsWithLastSerial(98), error));
    EXPECT_NE(error.find(R"(pool of field "serial" (SN00000001 to SN00000098))"), std::string::npos) << error;
}

TEST_P(IdentityStoreTest, APoolOfThreeServesThreeDevicesAndNamesItsRangeForTheFourth) {
    auto db = Open();
    ASSERT_TRUE(db);
    Records::IdentityStore store(*db);
    std::string error;
    ASSERT_TRUE(store.UsePools(PoolsWithLastSerial(3), error)) << error;
    for (const char* uid : {"D1", "D2", "D3"}) {
        EXPECT_EQ(store.Take(uid, "st1").end, TakenIdentity::End::kTaken) << uid;
    }
    for (const char* uid : {"D4", "D5"}) {
        const TakenIdentity refused = store.Take(uid, "st1");
        EXPECT_EQ(refused.end, TakenIdentity::End::kExhausted) << uid;
        EXPECT_TRUE(refused.values.empty());
        EXPECT_EQ(refused.error, R"(the identity pool of field "serial" (SN00000001 to SN00000003) has run out)");
    }
    // Nothing of a refused take is kept: D4's MAC block was not used up.
    const TakenIdentity known = store.Take("D2", "st1");
    ASSERT_EQ(known.end, TakenIdentity::End::kTaken);
    EXPECT_EQ(ValuesOf(known).at("serial"), 2u);
    long bound = -1;
    ASSERT_TRUE(db->Run("SELECT COUNT(*) FROM identity_values WHERE uid IN ('D4', 'D5')", {},
                        [&](const Records::RowView& row) { bound = static_cast<long>(row.Number(0)); }, error));
    EXPECT_EQ(bound, 0);
}

TEST_P(IdentityStoreTest, StationsTakingAtOnceNeverShareAValue) {
    constexpr int kStations = 6;
    constexpr int kDevices = 40;
    std::vector<std::vector<TakenIdentity>> taken(kStations);
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s) {
        stations.emplace_back([&, s] {
            auto db = Open();
            if (!db) return;
            Records::IdentityStore store(*db);
            std::string error;
            EXPECT_TRUE(store.UsePools(PoolsWithLastSerial(99999), error)) << error;
            // Half of each station's devices are also plugged into the next
            // station: both must be given the same identity.
            for (int d = 0; d < kDevices; ++d) {
                const int device = d < kDevices / 2 ? s * kDevices + d : ((s + 1) % kStations) * kDevices + d - kDevices / 2;
                taken[s].push_back(store.Take("DEV-" + std::to_string(device), "st" + std::to_string(s)));
            }
        });
    }
    for (auto& station : stations) station.join();

    std::map<std::string, std::map<std::string, uint64_t>> byUid;
    for (int s = 0; s < kStations; ++s) {
        ASSERT_EQ(taken[s].size(), static_cast<size_t>(kDevices));
        for (int d = 0; d < kDevices; ++d) {
            const TakenIdentity& one = taken[s][d];
            ASSERT_EQ(one.end, TakenIdentity::End::kTaken) << one.error;
            const int device = d < kDevices / 2 ? s * kDevices + d : ((s + 1) % kStations) * kDevices + d - kDevices / 2;
            const auto [at, inserted] = byUid.emplace("DEV-" + std::to_string(device), ValuesOf(one));
            if (!inserted) {
                EXPECT_EQ(at->second, ValuesOf(one)) << at->first << " got two identities";
            }
        }
    }
    std::set<uint64_t> serials;
    std::set<uint64_t> macs;
    for (const auto& [uid, values] : byUid) {
        EXPECT_TRUE(serials.insert(values.at("serial")).second) << "serial " << values.at("serial") << " twice";
        EXPECT_TRUE(macs.insert(values.at("mac")).second) << "MAC block " << values.at("mac") << " twice";
    }
    // No value was skipped: the pool is used from its start, in order.
    EXPECT_EQ(*serials.begin(), 1u);
    EXPECT_EQ(*serials.rbegin(), byUid.size());
    EXPECT_EQ(*macs.rbegin(), 0x0200000000feu + 2 * (byUid.size() - 1));
}

INSTANTIATE_TEST_SUITE_P(Sqlite, IdentityStoreTest, ::testing::Values(Backend::kSqlite));
INSTANTIATE_TEST_SUITE_P(Postgres, IdentityStoreTest, ::testing::Values(Backend::kPostgres));

}  // namespace
