// SPDX-License-Identifier: Apache-2.0
// The front ends' answer to a job's request for a device's identity image,
// on an SQLite records file.
#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "provisioner.h"
#include "schema.h"

namespace {

// Checks that Provisioner turns a device UID and a template into that device's flash image. Each
// case opens the records, asks ImageFor for UIDs in turn and compares image, texts and refusal.
// The layout has just three serials but 240 MACs, so serial is the pool that runs out first.
// Values bound to a UID live in records.db and so outlast the provisioner that took them.
const char* const kLayout = R"({"partition": "identity", "fields": [
   {"name": "serial", "kind": "text", "offset": 0, "size": 6, "prefix": "S", "digits": 1, "first": 1, "last": 3},
   {"name": "mac", "kind": "mac", "offset": 6, "count": 1, "first": "02:00:00:00:00:10", "last": "02:00:00:00:00:ff"}]})";

class ProvisionerTest : public ::testing::Test {
protected:
    // Every call makes a new connection to the same records.db, so a second Open acts as another
    // station that finds the values already taken. The provisioner takes over the connection.
    std::unique_ptr<Identity::Provisioner> Open() {
        std::string error;
        auto layout = Identity::ParseLayout(kLayout, error);
        EXPECT_TRUE(layout) << error;
        auto db = Records::WithSchema(Records::OpenSqlite((_dir / "records.db").string(), error), "records", error);
        EXPECT_TRUE(db) << error;
        auto provisioner = Identity::Provisioner::Open(*layout, std::move(db), "st1", error);
        EXPECT_TRUE(provisioner) << error;
        return provisioner;
    }

    TestSupport::TempDir _dir;
    // The layout fills bytes 0 to 11, so the last four 0xEE show whether bytes outside the fields
    // are kept.
    const std::vector<uint8_t> _template = std::vector<uint8_t>(16, 0xEE);
};

TEST_F(ProvisionerTest, EachDeviceGetsItsOwnImageAndKeepsIt) {
    auto provisioner = Open();
    ASSERT_TRUE(provisioner);
    const Identity::Answer first = provisioner->ImageFor("UID-1", _template);
    ASSERT_TRUE(first.given) << first.refusal;
    // "S1" is padded with zeros to its 6 bytes, the MAC follows as 6 raw bytes, and the template's
    // tail stays.
    EXPECT_EQ(first.image, (std::vector<uint8_t>{'S', '1', 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0x10, 0xEE, 0xEE, 0xEE, 0xEE}));
    using Texts = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(first.texts, (Texts{{"serial", "S1"}, {"mac", "02:00:00:00:00:10"}}));
    EXPECT_TRUE(first.fresh);

    const Identity::Answer second = provisioner->ImageFor("UID-2", _template);
    ASSERT_TRUE(second.given) << second.refusal;
    EXPECT_EQ(second.texts, (Texts{{"serial", "S2"}, {"mac", "02:00:00:00:00:11"}}));

    // Burned again, on another station of the same records: the same image.
    provisioner.reset();
    auto again = Open();
    ASSERT_TRUE(again);
    const Identity::Answer reburn = again->ImageFor("UID-1", _template);
    ASSERT_TRUE(reburn.given) << reburn.refusal;
    EXPECT_EQ(reburn.image, first.image);
    EXPECT_FALSE(reburn.fresh);
}

TEST_F(ProvisionerTest, APoolOfThreeForFiveDevicesRefusesTwoAndSaysSo) {
    auto provisioner = Open();
    ASSERT_TRUE(provisioner);
    // A template too small for the layout is refused and takes no value.
    const Identity::Answer small = provisioner->ImageFor("UID-0", std::vector<uint8_t>(8));
    EXPECT_FALSE(small.given);
    // The MAC starts at 6 and takes 6 bytes, so it ends at 12, beyond the 8 given.
    EXPECT_NE(small.refusal.find(R"(field "mac" reaches byte 12)"), std::string::npos) << small.refusal;

    for (const char* uid : {"UID-1", "UID-2", "UID-3"}) EXPECT_TRUE(provisioner->ImageFor(uid, _template).given) << uid;
    for (const char* uid : {"UID-4", "UID-5"}) {
        const Identity::Answer refused = provisioner->ImageFor(uid, _template);
        EXPECT_FALSE(refused.given);
        EXPECT_TRUE(refused.image.empty());
        EXPECT_TRUE(refused.ranOut);
        EXPECT_EQ(refused.refusal, R"(the identity pool of field "serial" (S1 to S3) has run out)");
    }
    // A device that has its identity still gets it.
    const Identity::Answer known = provisioner->ImageFor("UID-1", _template);
    // The empty pool does not matter here, as UID-1 needs no new value.
    ASSERT_TRUE(known.given);
    EXPECT_EQ(known.texts.front().second, "S1");
}

TEST(Provisioner, NeedsRecords) {
    std::string error;
    auto layout = Identity::ParseLayout(kLayout, error);
    ASSERT_TRUE(layout) << error;
    EXPECT_FALSE(Identity::Provisioner::Open(*layout, nullptr, "st1", error));
    EXPECT_EQ(error, "provisioning needs job records");
}

}  // namespace
