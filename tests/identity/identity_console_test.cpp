// SPDX-License-Identifier: Apache-2.0
// tarn_cmd with identity.json beside it, burning tarn_sim devices: each
// device's flash holds its own identity, a device burned again gets the
// same one back, a pool that runs out refuses the next device, and a layout
// that cannot be kept to burns nothing.
#include "common/signing_keys.h"
#include "identity_fixture.h"
#include "record_db.h"

namespace BurnTest {
namespace {

constexpr int kPort = 31;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class IdentityConsoleTest : public IdentityFixture {
protected:
    // Burns the device uid with records; answers the console's output and
    // the first 32 bytes of the device's identity partition.
    std::pair<TestSupport::ProcessResult, std::string> BurnDevice(const std::string& uid,
                                                                  std::vector<std::string> options = {"--records=records.db"}) {
        const fs::path flashDir = Dir() / ("flash-" + uid);
        auto sim = Plug("COM" + std::to_string(kPort), {"--uid=" + uid, "--flash-dir=" + flashDir.string()});
        auto run = Burn(kPort, options);
        sim->Stop();
        return {run, IdentityBytes(flashDir)};
    }
};

TEST_F(IdentityConsoleTest, EachDeviceKeepsItsOwnIdentityAndAPoolThatRunsOutRefuses) {
    const auto [first, firstImage] = BurnDevice("DEV-A");
    EXPECT_TRUE(Has(first.out, R"([IDENTITY] "serial": "SN00000001" "mac": "02:00:00:00:00:10")")) << first.out;
    EXPECT_TRUE(Has(first.out, "DoadLoad Success")) << first.out;
    EXPECT_EQ(firstImage, Expected("SN00000001", 0x10));

    const auto [second, secondImage] = BurnDevice("DEV-B");
    EXPECT_EQ(secondImage, Expected("SN00000002", 0x11)) << second.out;

    // Burned again: the same identity, no new value taken.
    const auto [again, againImage] = BurnDevice("DEV-A");
    EXPECT_EQ(againImage, Expected("SN00000001", 0x10)) << again.out;

    // The pool of two serials is used up: the third device is refused and
    // left as it came.
    const auto [third, thirdImage] = BurnDevice("DEV-C");
    EXPECT_TRUE(Has(third.out, R"(IDENTITY REFUSED: the identity pool of field "serial" (SN00000001 to SN00000002) has run out)"))
        << third.out;
    EXPECT_TRUE(Has(third.out, "DoadLoad Failure")) << third.out;
    EXPECT_EQ(thirdImage, std::string(32, '\xFF'));

    // Each job's record names the identity it gave; the refused one none.
    std::string error;
    auto db = Records::OpenSqlite((Dir() / "records.db").string(), error);
    ASSERT_TRUE(db) << error;
    std::vector<std::string> identities;
    ASSERT_TRUE(db->Run("SELECT uid || ' ' || serial || ' ' || macs FROM jobs ORDER BY id", {},
                        [&](const Records::RowView& row) { identities.push_back(row.String(0)); }, error))
        << error;
    EXPECT_EQ(identities, (std::vector<std::string>{"DEV-A SN00000001 02:00:00:00:00:10",
                                                    "DEV-B SN00000002 02:00:00:00:00:11",
                                                    "DEV-A SN00000001 02:00:00:00:00:10", "DEV-C  "}));
}

// Each refusal ends with status 2 before any device is waited for and
// leaves the device as it came.
TEST_F(IdentityConsoleTest, ALayoutThatCannotBeKeptToBurnsNothing) {
    const struct {
        const char* name;
        const char* layout;  // written as row.json and named; null: identity.json beside the program
        const char* fault;
    } rows[] = {
        {"no-records", nullptr, "identities are kept in the job records"},
        {"unknown-kind", R"({"partition": "identity", "fields": [{"name": "s", "kind": "uuid", "offset": 0}]})",
         R"(unknown-kind.json: field "s": unknown kind "uuid")"},
        {"no-member",
         R"({"partition": "factory", "fields": [{"name": "serial", "kind": "text", "offset": 0, "size": 12,
             "prefix": "SN", "digits": 8, "first": 1, "last": 9}]})",
         R"(the package has no CODE member of partition "factory" to take the identity's template from)"},
        {"past-template",
         R"({"partition": "identity", "fields": [{"name": "serial", "kind": "text", "offset": 24, "size": 12,
             "prefix": "SN", "digits": 8, "first": 1, "last": 9}]})",
         R"(field "serial" reaches byte 36 of partition "identity", whose template has 32 bytes)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> options;
        if (row.layout) {
            const std::string file = std::string(row.name) + ".json";
            TestSupport::WriteFile(Dir() / file, row.layout);
            options = {"--records=" + std::string(row.name) + ".db", "--identity=" + file};
        }
        const auto [refused, image] = BurnDevice(std::string("DEV-") + row.name, options);
        EXPECT_EQ(refused.ExitCode(), 2) << refused.out;
        EXPECT_TRUE(Has(refused.out, row.fault)) << refused.out;
        EXPECT_FALSE(Has(refused.out, "Detecting")) << refused.out;
        EXPECT_EQ(image, std::string(32, '\xFF'));
    }
}

// With trusted_keys/ beside the program the layout must be signed; the
// station's test holds the table of the ways a signature fails.
TEST_F(IdentityConsoleTest, WithATrustStoreTheLayoutMustBeSigned) {
    TestSupport::SigningKeys keys(Dir());
    keys.Make("line");
    fs::create_directory(Dir() / "trusted_keys");
    fs::copy_file(keys.Public("line"), Dir() / "trusted_keys" / "line.pem");
    keys.Sign("line", Dir() / "burn.pkg");

    const auto [unsigned_, untouched] = BurnDevice("DEV-F");
    EXPECT_EQ(unsigned_.ExitCode(), 2);
    EXPECT_TRUE(Has(unsigned_.out, "identity.json: refused, no signature file")) << unsigned_.out;
    EXPECT_EQ(untouched, std::string(32, '\xFF'));

    keys.Sign("line", Dir() / "identity.json");
    const auto [signed_, image] = BurnDevice("DEV-F");
    EXPECT_EQ(signed_.ExitCode(), 0) << signed_.out;
    EXPECT_EQ(image, Expected("SN00000001", 0x10));
}

}  // namespace
}  // namespace BurnTest
