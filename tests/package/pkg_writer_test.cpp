// SPDX-License-Identifier: Apache-2.0
// BuildPkg: layout of the written package, stored file names, refusals, and
// round trips through Unpack.
#include <gtest/gtest.h>

#include "buildpkg/pkg_format.h"
#include "buildpkg/unpacker.h"
#include "package_fixture.h"

namespace PackageTest {
namespace {

// These tests drive the Unpacker directly, without a controller, and put all their files into one
// temporary directory.
class PkgWriterTest : public ::testing::Test {
protected:

    // Writes the data file and returns a member that matches it. The name serves both as id and as
    // file, and code_size is the true length; tests that need a mismatch change it afterwards.
    BuildPkg::PkgFileInfo MemberWith(const std::string& name, const std::string& data) {
        WriteFile(dir / name, data);
        BuildPkg::PkgFileInfo m;
        m.id = name;
        m.type = "CODE";
        m.file = (dir / name).string();
        m.code_size = data.size();
        return m;
    }

    TempDir dir;
    BuildPkg::Unpacker unpacker;
};

TEST_F(PkgWriterTest, LaysOutHeadTableAndData) {
    BuildPkg::PkgInfo info;
    info.project = "proj";
    info.files.push_back(MemberWith("a.bin", "0123456789"));
    // A member without a file or data, to show that its other fields are still stored and that it
    // takes no room in the data area.
    BuildPkg::PkgFileInfo command;
    command.id = "reset";
    command.type = "RESET";
    command.code_offset = 99;  // ignored: the writer computes offsets
    command.flag = 0;
    command.select = 1;
    command.erase = 2;
    command.base = 0x1234;
    command.size = 0x5678;
    command.part_id = "nv";
    info.files.push_back(command);

    ASSERT_FALSE(unpacker.BuildPkg(dir / "out.pkg", info));
    const std::string bytes = ReadFile(dir / "out.pkg");
    // 136 for the head, 2 * 464 for the table and 10 bytes of data make 1074.
    ASSERT_EQ(bytes.size(), 1074u);
    const BuildPkg::PacHead_t head = BuildPkg::DecodeHead(reinterpret_cast<const uint8_t*>(bytes.data()));
    EXPECT_EQ(head.magic, BuildPkg::PAC_MAGIC);
    EXPECT_EQ(head.format, 1u);
    EXPECT_EQ(head.pac_size, 1074u);
    EXPECT_EQ(head.project, "proj");
    EXPECT_EQ(head.version, "1.0.0001");
    EXPECT_EQ(head.table_offset, 136u);
    EXPECT_EQ(head.file_count, 2u);
    EXPECT_EQ(head.auth_type, 0u);
    EXPECT_EQ(head.md5, "");
    // Table entries are 464 bytes each and follow the head directly, so the second starts at 600.
    const auto first = BuildPkg::DecodeFileInfo(reinterpret_cast<const uint8_t*>(&bytes[136]));
    const auto second = BuildPkg::DecodeFileInfo(reinterpret_cast<const uint8_t*>(&bytes[136 + 464]));
    // The data starts right behind the table: 136 + 928 = 1064.
    EXPECT_EQ(first.code_offset, 1064u);
    EXPECT_EQ(first.file, "a.bin");
    // A member without data gets offset 0, whatever the caller had put there.
    EXPECT_EQ(second.code_offset, 0u);
    EXPECT_EQ(second.file, "");
    EXPECT_EQ(second.base, 0x1234u);
    EXPECT_EQ(second.size, 0x5678u);
    EXPECT_EQ(second.erase, 2u);
    EXPECT_EQ(second.part_id, "nv");
    EXPECT_EQ(bytes.substr(1064), "0123456789");
}

TEST_F(PkgWriterTest, StoresTheLastPathComponent) {
    WriteFile(dir / "data", "x");
    // A path without "/" is cut at its last "\" on every platform, and a trailing "/" is ignored,
    // so "dir/a.img/" gives a.img and not an empty name.
    struct {
        std::string path, stored;
    } cases[] = {
        {"C:\\images\\boot.img", "boot.img"},
#ifdef _WIN32
        {"dir/sub\\x.img", "x.img"},  // Windows paths mix both separators
#else
        {"dir/sub\\x.img", "sub\\x.img"},  // a "/" anywhere wins over "\"
#endif
        {"dir/a.img/", "a.img"},
        {"plain.img", "plain.img"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        BuildPkg::PkgInfo info;
        BuildPkg::PkgFileInfo m;
        m.id = "m";
        m.file = c.path;  // no data: the path is only named, never opened
        info.files.push_back(m);
        ASSERT_FALSE(unpacker.BuildPkg(dir / "names.pkg", info));
        const std::string bytes = ReadFile(dir / "names.pkg");
        EXPECT_EQ(BuildPkg::DecodeFileInfo(reinterpret_cast<const uint8_t*>(&bytes[136])).file, c.stored);
    }
}

TEST_F(PkgWriterTest, RefusesTextsThatDoNotFitTheirFields) {
    // Each limit is the longest text its field accepts. For the file it applies to the stored name
    // only: "/some/dir/" in front of 255 characters still fits.
    struct {
        const char* field;
        std::function<void(BuildPkg::PkgInfo&, const std::string&)> set;
        size_t limit;
    } cases[] = {
        {"project name", [](BuildPkg::PkgInfo& i, const std::string& v) { i.project = v; }, 31},
        {"id", [](BuildPkg::PkgInfo& i, const std::string& v) { i.files[0].id = v; }, 31},
        {"type", [](BuildPkg::PkgInfo& i, const std::string& v) { i.files[0].type = v; }, 31},
        {"file", [](BuildPkg::PkgInfo& i, const std::string& v) { i.files[0].file = "/some/dir/" + v; }, 255},
        {"part_id", [](BuildPkg::PkgInfo& i, const std::string& v) { i.files[0].part_id = v; }, 71},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        BuildPkg::PkgInfo info;
        // The setters write to files[0], so one default member has to exist.
        info.files.resize(1);
        c.set(info, std::string(c.limit, 'k'));
        EXPECT_FALSE(unpacker.BuildPkg(dir / "fits.pkg", info)) << "longest text that fits";

        // One character over the limit, and a different one, so a message with a shortened text
        // would not match.
        const std::string too_long = std::string(c.limit, 'k') + "Z";
        c.set(info, too_long);
        // Makes sure the check below speaks of this call; removing a file that does not exist is
        // no error.
        fs::remove(dir / "refused.pkg");
        Errors::Failure error = unpacker.BuildPkg(dir / "refused.pkg", info);
        ASSERT_TRUE(error);
        // For the file field the message quotes the stored name, without the directory in front of
        // it.
        EXPECT_EQ(error.Message(), std::string("[BuildPkg() Error] text too long for ") + c.field + ":" + too_long);
        EXPECT_FALSE(fs::exists(dir / "refused.pkg"));
    }
}

TEST_F(PkgWriterTest, ReportsMemberFileFailures) {
    BuildPkg::PkgInfo info;
    info.files.push_back(MemberWith("short.bin", "abc"));
    // Claims 4 bytes of a 3-byte file: the file opens, but the read comes up short, which has a
    // message of its own.
    info.files[0].code_size = 4;
    Errors::Failure error = unpacker.BuildPkg(dir / "o.pkg", info);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Message(), "[BuildPkg() Error] fail to read bin file: " + info.files[0].file);

    info.files[0].file = (dir / "missing.bin").string();
    error = unpacker.BuildPkg(dir / "o.pkg", info);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Message(), "[BuildPkg() Error] fail to open bin file: " + info.files[0].file);

    // The member's file is still missing, yet the error names the target: the output is opened
    // before any member is read.
    error = unpacker.BuildPkg(dir / "no" / "such" / "dir.pkg", info);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Message(), "[BuildPkg() Error] Can't open file:" + (dir / "no" / "such" / "dir.pkg").string());
}

TEST_F(PkgWriterTest, RoundTripsThroughUnpack) {
    BuildPkg::PkgInfo info;
    info.project = "round";
    // 12345 bytes more than one stream buffer, so the copy needs a second, partly filled round
    // both when packing and when unpacking.
    std::string big(BuildPkg::kStreamBufferSize + 12345, '\0');
    // i * 7 alone repeats every 256 bytes; adding i / 4096 shifts the pattern from block to block,
    // so a block that is repeated or swapped with its neighbour is noticed.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    info.files.push_back(MemberWith("big.img", big));  // spans two buffer fills
    info.files.push_back(MemberWith("long.bin", "0123456789-and-more"));
    info.files[1].code_size = 10;  // only the first code_size bytes are packed
    info.files[1].part_id = "p1";
    // Only the upper 32 bits are set, so a base cut to 32 bits would come back as 0.
    info.files[1].base = 0xFFFFFFFF00000000ull;
    // flag, select and erase get values that no test package uses otherwise: they must come back
    // as they are, without being reduced to 0 or 1 or clamped.
    info.files[1].flag = -1;
    info.files[1].select = 7;
    info.files[1].erase = 0xFFFFFFFF;
    BuildPkg::PkgFileInfo cmd;
    cmd.id = "erase";
    cmd.type = "ERASEPART";
    cmd.part_id = "nv";
    info.files.push_back(cmd);

    ASSERT_FALSE(unpacker.BuildPkg(dir / "r.pkg", info));
    BuildPkg::PkgInfo back;
    ASSERT_FALSE(unpacker.Unpack(dir / "r.pkg", back, dir / "out", StationsIn(dir.Path())));
    EXPECT_EQ(back.project, "round");
    ASSERT_EQ(back.files.size(), 3u);
    EXPECT_EQ(ReadFile(back.files[0].file), big);
    // The file holds 19 bytes, but only the 10 that code_size names were packed.
    EXPECT_EQ(ReadFile(back.files[1].file), "0123456789");
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto &a = info.files[i], &b = back.files[i];
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.code_size, b.code_size);
        EXPECT_EQ(a.base, b.base);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.part_id, b.part_id);
        EXPECT_EQ(a.flag, b.flag);
        EXPECT_EQ(a.select, b.select);
        EXPECT_EQ(a.erase, b.erase);
    }
    EXPECT_FALSE(fs::exists(dir / "out" / "pkg_composition.json"));

    Errors::Failure error = unpacker.BuildPkg(dir / "empty.pkg", BuildPkg::PkgInfo{});
    ASSERT_FALSE(error);
    // The writer accepts a package without members and writes just the 136-byte head; it is Unpack
    // that refuses it.
    EXPECT_EQ(fs::file_size(dir / "empty.pkg"), 136u);
    error = unpacker.Unpack(dir / "empty.pkg", back, dir / "out2", StationsIn(dir.Path()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Message(), "[Unpack() Error] no files in pkg file");
    // Kept as a seed because this package is well formed and still takes the error path of Unpack.
    SaveFuzzSeed(dir / "empty.pkg", "empty.pkg");
}

}  // namespace
}  // namespace PackageTest
