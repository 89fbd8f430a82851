// SPDX-License-Identifier: Apache-2.0
// identity.json: the form read into its typed value, every refusal with the
// fault it names, and an image stamped byte for byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include "common/file_contents.h"
#include "common/signing_keys.h"
#include "common/temp_dir.h"
#include "identity_layout.h"
#include "identity_stamp.h"

namespace {

using Identity::FieldKind;

// The three fields lie end to end: serial in bytes 0 to 15, two addresses of 6 bytes each in 16 to
// 27, the check value in 28 to 31. The tests below depend on these offsets, and the signature test
// also searches this text for the serial's last value.
const char* const kExample = R"({"partition": "identity",
 "fields": [
   {"name": "serial", "kind": "text", "offset": 0, "size": 16, "prefix": "SN", "digits": 8, "first": 1, "last": 99999999},
   {"name": "mac", "kind": "mac", "offset": 16, "count": 2, "first": "02:00:00:00:00:00", "last": "02:00:00:00:ff:ff"},
   {"name": "check", "kind": "crc32", "offset": 28, "from": 0, "to": 28}]})";

// A layout of one field (the fields' list is the text given).
std::string WithFields(const std::string& fields) { return R"({"partition": "identity", "fields": [)" + fields + "]}"; }

// Valid by itself (2 prefix characters and 8 digits fit its 16 bytes), so a case that appends a
// second field is refused for what that field brings in. It occupies bytes 0 to 15.
const std::string kSerial =
    R"({"name": "serial", "kind": "text", "offset": 0, "size": 16, "prefix": "SN", "digits": 8, "first": 1, "last": 9})";

TEST(IdentityLayout, TheExampleIsReadIntoItsFields) {
    std::string error;
    const auto layout = Identity::ParseLayout(kExample, error);
    ASSERT_TRUE(layout) << error;
    EXPECT_EQ(layout->partition, "identity");
    // Stops the test here on a wrong count, since the lines below index the fields without a
    // check.
    ASSERT_EQ(layout->fields.size(), 3u);
    const auto& serial = layout->fields[0];
    EXPECT_EQ(serial.kind, FieldKind::kText);
    EXPECT_EQ(serial.prefix, "SN");
    EXPECT_EQ(serial.digits, 8u);
    EXPECT_EQ(serial.size, 16u);
    EXPECT_EQ(serial.last, 99999999u);
    const auto& mac = layout->fields[1];
    EXPECT_EQ(mac.kind, FieldKind::kMac);
    // The layout gives no size for this kind: it follows from the count, 2 addresses of 6 bytes.
    EXPECT_EQ(mac.size, 12u);
    // An address is held as one number with its first octet most significant, so ranges compare
    // and advance as plain integers.
    EXPECT_EQ(mac.first, 0x020000000000u);
    EXPECT_EQ(mac.last, 0x02000000ffffu);
    // Each device takes a block of count addresses, so the next device's first address lies 2
    // further on.
    EXPECT_EQ(mac.Step(), 2u);
    const auto& check = layout->fields[2];
    EXPECT_EQ(check.kind, FieldKind::kCrc32);
    EXPECT_EQ(check.size, 4u);
    // The end is exclusive: bytes 0 to 27 are covered, which lets the check value itself start at
    // 28.
    EXPECT_EQ(check.to, 28u);
    // The check value's 4 bytes from offset 28 end exactly at 32, so 32 is the smallest template
    // that fits and 31 is one byte short.
    EXPECT_TRUE(Identity::FitsImage(*layout, 32, error)) << error;
    EXPECT_FALSE(Identity::FitsImage(*layout, 31, error));
    EXPECT_EQ(error, R"(field "check" reaches byte 32 of partition "identity", whose template has 31 bytes)");
}

// With a trust store the file's bytes must carry a trusted signature: a
// widened pool under the old signature is refused, a re-signed one read.
TEST(IdentityLayout, WithATrustStoreOnlyASignedLayoutIsRead) {
    TestSupport::TempDir dir;
    TestSupport::SigningKeys keys(dir.Path());
    keys.Make("line");
    const std::filesystem::path file = dir / "identity.json";
    TestSupport::WriteFile(file, kExample);
    std::string error;
    EXPECT_TRUE(Identity::ReadLayoutFile(file, error)) << "no store: read as it is; " << error;

    std::filesystem::create_directory(dir / "trusted_keys");
    std::filesystem::copy_file(keys.Public("line"), dir / "trusted_keys" / "line.pem");
    // Loads the store afresh on each call and writes into the shared error, so a message must be
    // checked before the next read.
    auto read = [&] {
        return Identity::ReadLayoutFile(file, error, BuildPkg::TrustStore::Load(dir / "trusted_keys"));
    };
    EXPECT_FALSE(read());
    // The signature is looked for beside the layout, under the layout's full name with .sig
    // appended.
    EXPECT_EQ(error, file.string() + ": refused, no signature file: identity.json.sig cannot be read");
    keys.Sign("line", file);
    EXPECT_TRUE(read()) << error;

    std::string widened = kExample;
    // Swaps eight digits for eight others, so the text stays a valid layout and only the signature
    // can be the reason for the refusal. If kExample lost this number, find would return npos and
    // replace would throw.
    widened.replace(widened.find("99999999"), 8, "99999998");
    TestSupport::WriteFile(file, widened);
    EXPECT_FALSE(read());
    EXPECT_NE(error.find(": refused, signature does not match"), std::string::npos) << error;
    // Signing the changed bytes again is enough to make the same file readable.
    keys.Sign("line", file);
    EXPECT_TRUE(read()) << error;
}

// The text is a std::string because most cases are put together at run time by WithFields; what
// only labels a failing case in the test's output.
struct Refusal {
    const char* what;
    std::string text;
    const char* named;  // the part of the message that names the fault
};

TEST(IdentityLayout, EveryFaultIsRefusedByName) {
    // The numbers sit just past a limit. In "overlap" the check value starts at 15, the serial's
    // last byte. In "mac range below one block" two addresses cannot supply a count of 3. In "crc
    // over itself" bytes 0 to 5 reach into the value's own 4 to 7. In "crc over a later crc" field
    // a covers bytes 4 to 11, and b, listed after it, fills 8 to 11. In the line break case JSON
    // decodes \n to a real line break, while the raw string expects a backslash and an n, so the
    // message must escape the name again.
    const Refusal cases[] = {
        {"not JSON", R"({"partition": "identity", "fields": [)", "not JSON"},
        {"trailing text", std::string(kExample) + " x", "not JSON"},
        {"not an object", "[1]", "not a JSON object"},
        {"unknown top member", R"({"partition": "p", "fields": [], "extra": 1})", R"(unknown member "extra")"},
        {"no partition", R"({"fields": [1]})", R"("partition" is missing)"},
        {"empty partition", R"({"partition": "", "fields": [1]})", R"("partition" is empty)"},
        {"no fields", R"({"partition": "p", "fields": []})", R"("fields" is missing)"},
        {"field not an object", WithFields("7"), "field 1: is not an object"},
        {"no name", WithFields(R"({"kind": "crc32", "offset": 0, "from": 4, "to": 8})"), R"(field 1: "name" is missing)"},
        {"unknown kind", WithFields(R"({"name": "x", "kind": "uuid", "offset": 0})"), R"(field "x": unknown kind "uuid")"},
        {"member of another kind", WithFields(R"({"name": "c", "kind": "crc32", "offset": 0, "from": 4, "to": 8, "digits": 2})"),
         R"(field "c": unknown member "digits")"},
        {"member twice", WithFields(R"({"name": "c", "kind": "crc32", "offset": 0, "from": 4, "to": 8, "to": 9})"),
         R"(member "to" is given twice)"},
        {"negative offset", WithFields(R"({"name": "c", "kind": "crc32", "offset": -4, "from": 4, "to": 8})"),
         R"("offset" is not a whole number)"},
        {"fraction", WithFields(R"({"name": "c", "kind": "crc32", "offset": 0.5, "from": 4, "to": 8})"),
         R"("offset" is not a whole number)"},
        {"text reversed", WithFields(R"({"name": "s", "kind": "text", "offset": 0, "size": 8, "digits": 4, "first": 9, "last": 1})"),
         "field \"s\": the range is reversed"},
        {"text too wide for its size",
         WithFields(R"({"name": "s", "kind": "text", "offset": 0, "size": 8, "prefix": "SN", "digits": 8, "first": 1, "last": 9})"),
         "take 10 bytes, more than its size 8"},
        {"last beyond its digits",
         WithFields(R"({"name": "s", "kind": "text", "offset": 0, "size": 8, "digits": 2, "first": 1, "last": 100})"),
         "has more than 2 digits"},
        {"no digits", WithFields(R"({"name": "s", "kind": "text", "offset": 0, "size": 8, "digits": 0, "first": 1, "last": 1})"),
         R"("digits" must be 1)"},
        {"bad mac", WithFields(R"({"name": "m", "kind": "mac", "offset": 0, "count": 1, "first": "02:00:00:00:00", "last": "02:00:00:00:00:01"})"),
         R"("first" is not a MAC address)"},
        {"mac reversed", WithFields(R"({"name": "m", "kind": "mac", "offset": 0, "count": 1, "first": "02:00:00:00:00:09", "last": "02:00:00:00:00:01"})"),
         "the range is reversed"},
        {"mac range below one block", WithFields(R"({"name": "m", "kind": "mac", "offset": 0, "count": 3, "first": "02:00:00:00:00:00", "last": "02:00:00:00:00:01"})"),
         "the range is empty"},
        {"no mac count", WithFields(R"({"name": "m", "kind": "mac", "offset": 0, "count": 0, "first": "02:00:00:00:00:00", "last": "02:00:00:00:00:01"})"),
         R"("count" must be 1)"},
        {"crc empty", WithFields(R"({"name": "c", "kind": "crc32", "offset": 0, "from": 8, "to": 8})"), "the range is empty"},
        {"crc reversed", WithFields(R"({"name": "c", "kind": "crc32", "offset": 0, "from": 9, "to": 8})"), "the range is reversed"},
        {"crc over itself", WithFields(R"({"name": "c", "kind": "crc32", "offset": 4, "from": 0, "to": 6})"),
         "its range covers its own bytes"},
        {"overlap", WithFields(kSerial + R"(, {"name": "c", "kind": "crc32", "offset": 15, "from": 0, "to": 15})"),
         R"(fields "serial" and "c" overlap)"},
        {"same name", WithFields(kSerial + R"(, {"name": "serial", "kind": "crc32", "offset": 16, "from": 0, "to": 16})"),
         R"(two fields are named "serial")"},
        {"crc over a later crc",
         WithFields(R"({"name": "a", "kind": "crc32", "offset": 0, "from": 4, "to": 12}, {"name": "b", "kind": "crc32", "offset": 8, "from": 12, "to": 16})"),
         R"(its range covers "b", which is computed after it)"},
        {"name with a line break", WithFields(R"({"name": "x\nFAKE LOG LINE", "kind": "uuid", "offset": 0})"),
         R"(field "x\nFAKE LOG LINE": unknown kind)"},
    };
    for (const Refusal& refusal : cases) {
        // Fresh for each case, so a message left by an earlier one cannot satisfy the search
        // below.
        std::string error;
        EXPECT_FALSE(Identity::ParseLayout(refusal.text, error)) << refusal.what;
        // Only part of the message is matched, which leaves the wording around it free to change.
        EXPECT_NE(error.find(refusal.named), std::string::npos) << refusal.what << ": " << error;
    }
}

TEST(IdentityLayout, AStampedImageHoldsEachFieldAndKeepsTheRestOfTheTemplate) {
    std::string error;
    const auto layout = Identity::ParseLayout(kExample, error);
    ASSERT_TRUE(layout) << error;
    // Eight bytes longer than the layout's 32, to show that bytes outside the fields are kept;
    // 0xAA differs from the zero padding of the serial.
    const std::vector<uint8_t> templ(40, 0xAA);
    // The address value is the last whole block of the pool: ff:fe and ff:ff. The check field is
    // given no value, as it is computed from the image.
    const auto image = Identity::Stamp(*layout, templ, {{"serial", 42}, {"mac", 0x02000000fffe}}, error);
    ASSERT_TRUE(image) << error;

    // 42 is padded to eight digits after the prefix, giving 10 characters, and zero bytes, not
    // template bytes, fill the field up to 16.
    std::vector<uint8_t> expected = {'S', 'N', '0', '0', '0', '0', '0', '0', '4', '2', 0, 0, 0, 0, 0, 0,
                                     0x02, 0, 0, 0, 0xff, 0xfe, 0x02, 0, 0, 0, 0xff, 0xff};
    // Taken while expected holds just the 28 bytes in the check's range, so it must come before
    // the value is appended.
    const uLong crc = crc32(0, expected.data(), static_cast<uInt>(expected.size()));
    // Least significant byte first: a value of 0x11223344 would be stored as 44 33 22 11.
    for (int byte = 0; byte < 4; ++byte) expected.push_back(static_cast<uint8_t>(crc >> (8 * byte)));
    // Fills bytes 32 to 39 with the template's value, since no field reaches them.
    expected.resize(templ.size(), 0xAA);
    EXPECT_EQ(*image, expected);
    EXPECT_EQ(Identity::ValueText(layout->fields[0], 42), "SN00000042");
    // One value stands for the whole block, so the text lists both addresses, separated by a
    // space.
    EXPECT_EQ(Identity::ValueText(layout->fields[1], 0x02000000fffe), "02:00:00:00:ff:fe 02:00:00:00:ff:ff");

    // A field without a value refuses the whole image instead of leaving template bytes in its
    // place.
    EXPECT_FALSE(Identity::Stamp(*layout, templ, {{"serial", 42}}, error));
    EXPECT_EQ(error, R"(no value for field "mac")");
    // Twenty bytes hold the serial but not the addresses, which end at byte 28, so no image may
    // come back.
    EXPECT_FALSE(Identity::Stamp(*layout, std::vector<uint8_t>(20), {{"serial", 1}, {"mac", 0}}, error));
}

}  // namespace
