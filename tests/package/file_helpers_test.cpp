// SPDX-License-Identifier: Apache-2.0
// SplitString and the file helpers behind the "md_" version patch.
#include "support/file_helpers.h"

#include <gtest/gtest.h>

#include "common/sparse_file.h"
#include "package_fixture.h"

namespace PackageTest {
namespace {

// A text with n separators gives n + 1 pieces: "boot,," gives three and the empty text gives one
// empty piece.
TEST(FileHelpersTest, SplitStringKeepsEmptyPieces) {
    using V = std::vector<std::string>;
    struct {
        std::string text;
        V pieces;
    } cases[] = {
        {"a,b", {"a", "b"}}, {"a,,b", {"a", "", "b"}}, {",a", {"", "a"}}, {"boot,,", {"boot", "", ""}},
        {"", {""}},          {"solo", {"solo"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Tools::SplitString(c.text, ","), c.pieces) << c.text;
    // The separator is matched as a whole string, so "::" makes one cut and not two.
    EXPECT_EQ(Tools::SplitString("a::b", "::"), (V{"a", "b"}));
}

TEST(FileHelpersTest, Crc32CoversEverythingAfterTheFirstFourBytes) {
    TempDir dir;
    // The literal is split because a hex escape takes every hex digit that follows, and "abc"
    // would become part of the last \xFF.
    WriteFile(dir / "f",
              "\xFF\xFF\xFF\xFF"
              "abc");
    // This is the standard CRC-32 of "abc" alone; the four leading bytes, where the CRC is stored,
    // do not count.
    EXPECT_EQ(Tools::FileCrc32(dir / "f"), 0x352441C2u);
    WriteFile(dir / "short", "ab");
    // 0 also stands for a file too short or missing, so callers cannot tell these apart from the
    // value.
    EXPECT_EQ(Tools::FileCrc32(dir / "short"), 0u);
    EXPECT_EQ(Tools::FileCrc32(dir / "missing"), 0u);
}

TEST(FileHelpersTest, VersionRecordIsFoundPastOtherRecords) {
    TempDir dir;
    const std::string image = DownloaderImage("V7", 20);
    WriteFile(dir / "md_x.bin", image);
    uint16_t body = 0;
    // The offset returned is that of the record's body, where the text starts, not of its 8-byte
    // head.
    EXPECT_EQ(Tools::FindVersionRecord(dir / "md_x.bin", &body), 4u + 11u + 8u);
    EXPECT_EQ(body, 20u);
    EXPECT_EQ(Tools::ReadVersionText(dir / "md_x.bin"), "V7");

    std::string truncated = image.substr(0, 4 + 11 + 5);  // the tag-98 head is cut short
    WriteFile(dir / "cut.bin", truncated);
    // 0 means not found. It cannot be a real offset, since the four CRC bytes come before the
    // first record.
    EXPECT_EQ(Tools::FindVersionRecord(dir / "cut.bin"), 0u);
    EXPECT_EQ(Tools::ReadVersionText(dir / "cut.bin"), "");
    EXPECT_EQ(Tools::FindVersionRecord(dir / "missing"), 0u);
}

TEST(FileHelpersTest, WriteAtPatchesInPlaceAndSizeIsThirtyTwoBits) {
    TempDir dir;
    WriteFile(dir / "f", "0123456789");
    // The length is given so that the zero byte is written too; without it the string would end at
    // "ab".
    EXPECT_TRUE(Tools::WriteAt(dir / "f", 3, std::string("ab\0", 3)));
    // Split for the same kind of reason: "\067" would be read as one octal escape. The file keeps
    // its 10 bytes.
    EXPECT_EQ(ReadFile(dir / "f"), std::string("012ab\0"
                                               "6789",
                                               10));
    // Patching must not create a file that is not there.
    EXPECT_FALSE(Tools::WriteAt(dir / "missing", 0, "x"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(Tools::FileSize32(dir / "f"), 10u);
    EXPECT_EQ(Tools::FileSize32(dir / "missing"), 0u);
    TestSupport::MakeSparseFile(dir / "sparse", (uint64_t{1} << 32) + 5);
    // The size wraps at 32 bits, 2^32 + 5 giving 5, so a caller that has to refuse huge files
    // needs the full size.
    EXPECT_EQ(Tools::FileSize32(dir / "sparse"), 5u);

    fs::create_directories(dir / "tree" / "sub");
    WriteFile(dir / "tree" / "sub" / "x", "x");
    Tools::RemoveTree(dir / "tree");
    EXPECT_FALSE(fs::exists(dir / "tree"));
    Tools::RemoveTree(dir / "tree");  // absent: no error
}

}  // namespace
}  // namespace PackageTest
