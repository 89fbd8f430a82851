// SPDX-License-Identifier: Apache-2.0
// Unpack: every check of the reader failing with its message, the package
// checks, extraction rules, zel_factory.bin, the version text and the trailer.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <random>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "buildpkg/member_writer.h"
#include "buildpkg/pkg_checksum.h"
#include "buildpkg/pkg_reader.h"
#include "buildpkg/unpacker.h"
#include "common/log_capture.h"
#include "common/special_files.h"
#include "package_fixture.h"
#include "support/internet_checksum.h"

namespace PackageTest {
namespace {

// Bytes of the package head and of one table entry. MakePackage puts the table right after the
// head, so field f of entry i sits at 136 + i * 464 + f: the file name of entry 1 is at 136 + 464
// + 64 = 664.
constexpr size_t kHead = 136;
constexpr size_t kEntry = 464;
// Field offsets in the head and in a file-info entry.
constexpr size_t kPacSize = 8, kTableOffset = 80, kFileCount = 84, kAuth = 88, kCrc = 92, kMd5 = 96;
// Offsets within an entry. The file name field takes the 256 bytes up to the code offset (64 + 256
// = 320), and the two 8-byte values follow one after the other.
constexpr size_t kFileName = 64, kCodeOffset = 320, kCodeSize = 328;

class UnpackTest : public ::testing::Test {
protected:
    // Clears info first, so a check on it after a refused package can't pass or fail on what an
    // earlier call left there. A Failure that converts to true is an error, hence
    // EXPECT_FALSE(Unpack(...)) means the package was accepted.
    Errors::Failure Unpack(const fs::path& pkg, const fs::path& out) {
        info = {};
        return BuildPkg::Unpacker().Unpack(pkg, info, out, StationsIn(dir.Path()));
    }

    TempDir dir;
    BuildPkg::PkgInfo info;
};

// With two table entries the first data byte is at 136 + 2 * 464 = 1064, which is how the tests
// below reach member data to change it.
const std::vector<Member> kTwoImages = {
    {"boot", "CODE", "boot.img", std::string(3000, 'b'), "boot"},
    {"system", "CODE", "system.img", std::string(5000, 's'), "system"},
};

// Replaces the text field of `field` bytes at `at`, zero-filling it.
void SetText(std::string& bytes, size_t at, size_t field, const std::string& text) {
    // The zeros go in first so that a shorter text leaves no tail of the old one. Both calls
    // replace a run by one of equal length, so the offsets after the field stay valid as long as
    // the text is no longer than the field. A text that fills the field gets no terminator.
    bytes.replace(at, field, std::string(field, '\0'));
    bytes.replace(at, text.size(), text);
}

// Replaces the file name of table entry `index`.
void SetFileName(std::string& bytes, size_t index, const std::string& name) {
    SetText(bytes, kHead + index * kEntry + kFileName, 256, name);
}

// Bytes that differ from place to place, so data taken from a wrong offset shows.
std::string Noise(size_t size, uint32_t seed) {
    // The standard fixes the sequence mt19937 gives for a seed, so the bytes are the same in each
    // run and on each platform and a failure can be repeated.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// One way to damage a sound package, with the full message the unpack must then give.
struct Corruption {
    const char* name;
    std::function<void(std::string&)> change;  // applied to the package bytes
    std::string message;                       // "@" stands for the package path
};

TEST_F(UnpackTest, EachCheckFailsWithItsMessage) {
    const fs::path good = dir / "good.pkg";
    BuildPkg::PkgWriteOptions md5;
    // With an MD5 in the head, a changed data byte is caught as well, not only a bad head or
    // table.
    md5.auth_type = BuildPkg::kAuthMd5;
    MakePackage(dir.Path(), good, kTwoImages, md5);
    const std::string bytes = ReadFile(good);
    // Writes the present length into the head, so a package that has grown gets past the size
    // check and is left for the checksum to refuse.
    auto keep_size = [](std::string& b) { SetLe(b, kPacSize, b.size(), 8); };

    // The message tells which check refused the package, so a case that trips several also pins
    // their order: at 100 bytes the package is shorter than its size field says, yet the head is
    // reported. A count of 0xFFFFFFFF entries would need about 2 TB of table, and zeroing byte 96
    // + 31 leaves 31 of the 32 digits.
    const std::vector<Corruption> cases = {
        {"empty file", [](std::string& b) { b.clear(); }, "[Unpack() Error] 0 length file:@"},
        {"short head", [](std::string& b) { b.resize(100); }, "[Unpack() Error] not find  PacHead_t"},
        {"magic in the other byte order", [](std::string& b) { SetLe(b, 0, 0x9F8E6D5C, 4); },
         "[Unpack() Error] magic num is dismatched!"},
        {"one byte longer", [](std::string& b) { b += 'x'; }, "[Unpack() Error] pkg file size is  dismatched"},
        {"one byte shorter", [](std::string& b) { b.pop_back(); }, "[Unpack() Error] pkg file size is  dismatched"},
        {"no files", [](std::string& b) { SetLe(b, kFileCount, 0, 4); }, "[Unpack() Error] no files in pkg file"},
        {"table larger than the file", [](std::string& b) { SetLe(b, kFileCount, 0xFFFFFFFF, 4); },
         "load file info in pkg fail"},
        {"table offset beyond the end", [](std::string& b) { SetLe(b, kTableOffset, 0x7FFFFFF0, 4); },
         "load file info in pkg fail"},
        {"data changed", [](std::string& b) { b[kHead + 2 * kEntry + 10] ^= 1; }, "check pkg auth fail"},
        {"trailer added after the check",
         [&](std::string& b) {
             // Without the size update that follows, these two bytes would only repeat the "one
             // byte longer" case.
             b += "{}";
             keep_size(b);
         },
         "check pkg auth fail"},
        {"MD5 of 31 digits", [](std::string& b) { b[kMd5 + 31] = 0; }, "check pkg auth fail"},
        {"CRC-16 expected but absent", [](std::string& b) { SetLe(b, kAuth, 2, 4); }, "check pkg auth fail"},
    };
    for (const Corruption& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy per case, so the damage doesn't add up from one case to the next.
        std::string changed = bytes;
        c.change(changed);
        const fs::path pkg = dir / "bad.pkg";
        WriteFile(pkg, changed);
        std::string expected = c.message;
        // Only messages that name the package hold an "@"; the others are compared as they stand.
        if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, pkg.string());
        Errors::Failure error = Unpack(pkg, dir / "out");
        ASSERT_TRUE(error);
        EXPECT_EQ(error.Message(), expected);
        // The cases share this directory and the test never creates it, so its absence shows that
        // no case so far has written there.
        EXPECT_FALSE(fs::exists(dir / "out")) << "nothing is extracted from a package that fails its checks";
    }

    Errors::Failure missing = Unpack(dir / "missing.pkg", dir / "out");
    ASSERT_TRUE(missing);
#ifdef _WIN32
    const std::string reason;  // the Windows file layer leaves errno alone
#else
    const std::string reason = ": No such file or directory";
#endif
    EXPECT_EQ(missing.Message(), "[Unpack() Error] Can't open file:" + (dir / "missing.pkg").string() + reason);
}

TEST_F(UnpackTest, PackageChecksAcceptWhatTheFormatAllows) {
    BuildPkg::PkgWriteOptions md5, crc16, auth3;
    md5.auth_type = BuildPkg::kAuthMd5;
    crc16.auth_type = BuildPkg::kAuthCrc16;
    auth3.auth_type = 3;

    const fs::path upper = dir / "upper.pkg";
    MakePackage(dir.Path(), upper, kTwoImages, md5);
    std::string bytes = ReadFile(upper);
    // The stored digest is 32 hex digits; toupper changes a to f and leaves 0 to 9 alone, so the
    // value stays the same and the comparison has to ignore case.
    for (size_t i = kMd5; i < kMd5 + 32; ++i) bytes[i] = static_cast<char>(std::toupper(bytes[i]));
    WriteFile(upper, bytes);
    EXPECT_FALSE(Unpack(upper, dir / "o1")) << "MD5 text in upper case";

    const fs::path crc = dir / "crc.pkg";
    MakePackage(dir.Path(), crc, kTwoImages, crc16);
    EXPECT_FALSE(Unpack(crc, dir / "o2"));
    bytes = ReadFile(crc);
    // The CRC field is four bytes wide though the sum has 16 bits. A stored 0x0000BB3D, for
    // instance, would become 0x0001BB3D: a reader that compared only the low half would accept it.
    SetLe(bytes, kCrc + 2, 1, 2);  // same low half, non-zero high half
    WriteFile(crc, bytes);
    Errors::Failure high = Unpack(crc, dir / "o3");
    ASSERT_TRUE(high);
    EXPECT_EQ(high.Message(), "check pkg auth fail");

    const fs::path other = dir / "auth3.pkg";
    MakePackage(dir.Path(), other, kTwoImages, auth3);
    bytes = ReadFile(other);
    bytes[kHead + 2 * kEntry] ^= 0x55;  // no check for auth type 3: changed data passes
    WriteFile(other, bytes);
    // The capture has to be in place before Unpack runs, since the warning is logged during the
    // call.
    TestSupport::LogCapture log;
    EXPECT_FALSE(Unpack(other, dir / "o4"));
    EXPECT_TRUE(log.Contains("[warning] auth type 3 of " + other.string() + " is unknown: the package was not checked"))
        << log.Text();
}

TEST_F(UnpackTest, SpecialFilesAreRefusedAtOnce) {
    for (const TestSupport::SpecialFile& special : TestSupport::SpecialFiles()) {
        SCOPED_TRACE(special.kind);
        const fs::path pkg = dir / "special.pkg";
        special.make(pkg);
        Errors::Failure error = Unpack(pkg, dir / "out");
        ASSERT_TRUE(error);
        EXPECT_EQ(error.Message(), "[Unpack() Error] not a regular file:" + pkg.string());
        // The next kind is made at the same path, so the name must be free again.
        fs::remove(pkg);
    }
}

TEST_F(UnpackTest, ChecksumsMatchKnownValues) {
    const std::string digits = "123456789";
    const auto* p = reinterpret_cast<const uint8_t*>(digits.data());
    BuildPkg::Crc16Arc crc;
    crc.Update(p, 4);
    crc.Update(p + 4, 5);  // in pieces, as the reader feeds it
    // 0xBB3D is the published check value of CRC-16/ARC for these nine digits. The split into 4
    // and 5 bytes shows that the state carries over between updates.
    EXPECT_EQ(crc.Value(), 0xBB3D);

    BuildPkg::Md5 md5;
    md5.Update(reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(md5.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");

    // Little-endian words 0x0001 + 0xFFFF (+ odd byte 0x03) with end-around carry.
    const uint8_t words[] = {0x01, 0x00, 0xFF, 0xFF, 0x03};
    // 0x0001 + 0xFFFF = 0x10000; the carry folds back to 0x0001, whose complement is 0xFFFE.
    EXPECT_EQ(Support::InternetChecksum(words, 4), 0xFFFE);
    // The odd byte counts as the word 0x0003, so the folded sum is 0x0004 and its complement
    // 0xFFFB.
    EXPECT_EQ(Support::InternetChecksum(words, 5), 0xFFFB);
}

TEST_F(UnpackTest, MemberNamesThatWouldLeaveTheUnpackDirectoryAreRefused) {
    // The directory lies two levels down, so a name that climbs one level would land in "deep",
    // still inside the temporary directory, where the test can look for it.
    const fs::path out = dir / "deep" / "out";
    // The backslash name must be refused everywhere, although only Windows treats the backslash as
    // a separator.
    for (std::string name : {"", "/tmp/abs.img", "a/b.img", "..\\up.img", "..", "sub/../../x.bin"}) {
        SCOPED_TRACE(name);
        // The bad name is patched in after the build and no checksum is renewed, so this relies on
        // the default options giving a package that still reaches the name check.
        MakePackage(dir.Path(), dir / "names.pkg",
                    {{"ok", "CODE", "ok.img", "fine", "ok"}, {"bad", "CODE", "placeholder", "evil", "bad"}});
        std::string bytes = ReadFile(dir / "names.pkg");
        // The bad name goes to the second entry. The first is valid, so a reader that checked
        // names while extracting would already have written ok.img.
        SetFileName(bytes, 1, name);
        WriteFile(dir / "names.pkg", bytes);

        Errors::Failure error = Unpack(dir / "names.pkg", out);
        ASSERT_TRUE(error);
        EXPECT_EQ(error.Message(), "[Unpack() Error] invalid file name:" + name);
        EXPECT_TRUE(info.files.empty());
        EXPECT_FALSE(fs::exists(out)) << "names are checked before anything is extracted";
        EXPECT_FALSE(fs::exists(dir / "deep" / "b.img"));
        EXPECT_FALSE(fs::exists(dir / "deep" / "up.img"));
        EXPECT_FALSE(fs::exists(dir / "x.bin"));
        // Gives the next name a fresh start even when an expectation above has failed.
        fs::remove_all(out);
    }

    // A data-less member with flag 1 still gets a file when its name says "bin".
    MakePackage(dir.Path(), dir / "flag.pkg", {{"ok", "CODE", "ok.img", "fine"}, {"nv", "CODE", "placeholder", ""}});
    std::string bytes = ReadFile(dir / "flag.pkg");
    // From deep/out this name leads to deep/evil.bin, the path looked up below. With no data to
    // copy, a name check made only for members with data would let it through.
    SetFileName(bytes, 1, "../evil.bin");
    WriteFile(dir / "flag.pkg", bytes);
    Errors::Failure error = Unpack(dir / "flag.pkg", out);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Message(), "[Unpack() Error] invalid file name:../evil.bin");
    EXPECT_FALSE(fs::exists(dir / "deep" / "evil.bin"));
    SaveFuzzSeed(dir / "flag.pkg", "bad_name.pkg");
}

TEST_F(UnpackTest, MemberDataOutsideThePackageFailsBeforeWriting) {
    MakePackage(dir.Path(), dir / "range.pkg", {{"boot", "CODE", "boot.img", "0123456789", "boot"}});
    const std::string good = ReadFile(dir / "range.pkg");
    // The member has 10 bytes. 11 is one too many, 1 << 40 is far beyond any end, and the largest
    // value makes offset + size wrap to offset - 1, which looks like a valid end unless the
    // overflow is considered.
    for (uint64_t code_size : {uint64_t{11}, uint64_t{1} << 40, ~uint64_t{0}}) {
        SCOPED_TRACE(code_size);
        std::string bytes = good;
        SetLe(bytes, kHead + kCodeSize, code_size, 8);
        WriteFile(dir / "range.pkg", bytes);
        Errors::Failure error = Unpack(dir / "range.pkg", dir / "out");
        ASSERT_TRUE(error);
        EXPECT_EQ(error.Message(), "[Unpack() Error] invalid data range:boot.img");
        EXPECT_FALSE(fs::exists(dir / "out" / "boot.img"));
    }
    std::string bytes = good;
    // The offset is 2^64 - 5, so adding the size of 10 gives 5, a sum that seems to lie well
    // inside the package.
    SetLe(bytes, kHead + kCodeOffset, ~uint64_t{0} - 4, 8);  // offset + size wraps around
    WriteFile(dir / "range.pkg", bytes);
    ASSERT_TRUE(Unpack(dir / "range.pkg", dir / "out"));
}

// Three members: a and b carry the same four bytes, c six others.
const std::vector<Member> kSharedBytes = {
    {"a", "CODE", "a.img", "AAAA", "a"}, {"b", "CODE", "b.img", "AAAA", "b"}, {"c", "CODE", "c.img", "CCCCCC", "c"}};

TEST_F(UnpackTest, LayoutIsCheckedBeforeAnythingIsExtracted) {
    MakePackage(dir.Path(), dir / "base.pkg", kSharedBytes);
    const std::string base = ReadFile(dir / "base.pkg");
    // 136 + 3 * 464 = 1528, the first byte that member data may use in this package.
    const size_t table_end = kHead + 3 * kEntry;
    // Position of a field in the package: entry(1, kCodeOffset) is 136 + 464 + 320 = 920.
    auto entry = [](size_t index, size_t field) { return kHead + index * kEntry + field; };
    // Points member "to" at the data block of member "from". Offset and size have to move
    // together, or the range would cover only part of the block or run past it.
    auto copy_block = [&](std::string& b, size_t to, size_t from) {
        SetLe(b, entry(to, kCodeOffset), GetLe(b, entry(from, kCodeOffset), 8), 8);
        SetLe(b, entry(to, kCodeSize), GetLe(b, entry(from, kCodeSize), 8), 8);
    };
    // Each case breaks one layout rule: the table starts after the head, data starts after both,
    // and two members may name one file only if they agree on its content. At table_end - 2 the
    // range begins just two bytes too early. The last case wants the escape byte printed as the
    // four characters \x1b, so a name can't send control codes to a terminal.
    const std::vector<Corruption> refused = {
        {"table offset 0", [](std::string& b) { SetLe(b, kTableOffset, 0, 4); },
         "[Unpack() Error] invalid table offset:0"},
        {"table inside the head", [](std::string& b) { SetLe(b, kTableOffset, 100, 4); },
         "[Unpack() Error] invalid table offset:100"},
        {"data inside the head", [&](std::string& b) { SetLe(b, entry(0, kCodeOffset), 0, 8); },
         "[Unpack() Error] invalid data range:a.img"},
        {"data inside the table", [&](std::string& b) { SetLe(b, entry(1, kCodeOffset), table_end - 2, 8); },
         "[Unpack() Error] invalid data range:b.img"},
        {"same name, other data", [](std::string& b) { SetFileName(b, 2, "a.img"); },
         "[Unpack() Error] invalid file name:a.img"},
        {"a data-less member would empty an extracted file",
         [&](std::string& b) {
             // Both members now name a.bin, but the second has size 0. Because of "bin" in its
             // name it would get an empty file, created over the four bytes of the first.
             SetFileName(b, 0, "a.bin");
             SetFileName(b, 1, "a.bin");
             SetLe(b, entry(1, kCodeSize), 0, 8);
         },
         "[Unpack() Error] invalid file name:a.bin"},
        {"the factory file", [](std::string& b) { SetFileName(b, 1, "zel_factory.bin"); },
         "[Unpack() Error] invalid file name:zel_factory.bin"},
        {"the composition file", [](std::string& b) { SetFileName(b, 2, "pkg_composition.json"); },
         "[Unpack() Error] invalid file name:pkg_composition.json"},
        {"an empty factory_bak file over the factory file",
         [&](std::string& b) {
             // The id is the first field of an entry, 32 bytes long. With an id of "factory" the
             // first member stands for the generated zel_factory.bin, which the empty second
             // member would then overwrite.
             SetText(b, entry(0, 0), 32, "factory");
             SetText(b, entry(1, 0), 32, "factory_bak");
             SetFileName(b, 1, "zel_factory.bin");
             SetLe(b, entry(1, kCodeSize), 0, 8);
         },
         "[Unpack() Error] invalid file name:zel_factory.bin"},
        {"the directory itself", [](std::string& b) { SetFileName(b, 0, "."); },
         "[Unpack() Error] invalid file name:."},
        {"a control byte, shown escaped", [](std::string& b) { SetFileName(b, 1, "\x1b[2J/b.img"); },
         "[Unpack() Error] invalid file name:\\x1b[2J/b.img"},
    };
    for (const Corruption& c : refused) {
        SCOPED_TRACE(c.name);
        std::string bytes = base;
        c.change(bytes);
        const fs::path pkg = dir / "layout.pkg";
        WriteFile(pkg, bytes);
        Errors::Failure error = Unpack(pkg, dir / "out");
        ASSERT_TRUE(error);
        EXPECT_EQ(error.Message(), c.message);
        EXPECT_FALSE(fs::exists(dir / "out"));
        // c refers to an element inside the vector, so the pointer difference is its index: the
        // first case is saved as layout_0.pkg.
        SaveFuzzSeed(pkg, "layout_" + std::to_string(&c - refused.data()) + ".pkg");
    }

    // Two members may share one block, or carry the same bytes in two.
    std::string shared = base;
    // b keeps its own block, which holds the same "AAAA" as a's, so equal content is enough for a
    // shared name.
    SetFileName(shared, 1, "a.img");
    // c has to take over a's offset and size before it gets the name a.img; with its own "CCCCCC"
    // it would be refused like the "same name, other data" case.
    copy_block(shared, 2, 0);
    SetFileName(shared, 2, "a.img");
    WriteFile(dir / "shared.pkg", shared);
    ASSERT_FALSE(Unpack(dir / "shared.pkg", dir / "out"));
    EXPECT_EQ(ReadFile(dir / "out" / "a.img"), "AAAA");
    // The three entries are still reported one by one, though they lead to a single file.
    ASSERT_EQ(info.files.size(), 3u);
    EXPECT_EQ(info.files[2].file, (dir / "out" / "a.img").string());
}

TEST_F(UnpackTest, ExtractsMembersAndFollowsTheEmptyFileRule) {
    const fs::path pkg = dir / "p.pkg";
    // The numbers after the partition are flag, select, erase, base and size. nv and nv0 are both
    // empty and both have "bin" in their names; they differ in the flag, which decides whether an
    // empty file is made.
    MakePackage(dir.Path(), pkg,
                {{"fdl", "DL", "fdl.bin", "downloader", "", 1, 1, 0, 0x80000000},
                 {"boot", "CODE", "boot.img", std::string(7000, 'x'), "boot", 1, 1, 0, 0x1000, 0x20000},
                 {"nv", "CODE", "nv.bin", "", "nv", 1},
                 {"nv0", "CODE", "nv0.bin", "", "nv0", 0},
                 {"erase", "ERASEPART", "", "", "userdata", 0, 0, 2}},
                {}, "project-x");
    ASSERT_FALSE(Unpack(pkg, dir / "out"));
    EXPECT_EQ(info.project, "project-x");
    ASSERT_EQ(info.files.size(), 5u);
    const BuildPkg::PkgFileInfo& boot = info.files[1];
    EXPECT_EQ(boot.file, (dir / "out" / "boot.img").string());
    EXPECT_EQ(boot.code_offset, 0u) << "the in-memory offset is not taken from the table";
    EXPECT_EQ(boot.code_size, 7000u);
    EXPECT_EQ(boot.base, 0x1000u);
    EXPECT_EQ(boot.size, 0x20000u);
    EXPECT_EQ(boot.part_id, "boot");
    EXPECT_EQ(ReadFile(boot.file), std::string(7000, 'x'));
    EXPECT_EQ(ReadFile(info.files[0].file), "downloader");

    EXPECT_EQ(info.files[2].file, (dir / "out" / "nv.bin").string());
    EXPECT_TRUE(fs::exists(info.files[2].file));
    EXPECT_EQ(fs::file_size(info.files[2].file), 0u);
    // With flag 0 no file is made, and the path is left empty instead of naming something that
    // doesn't exist.
    EXPECT_EQ(info.files[3].file, "");
    EXPECT_FALSE(fs::exists(dir / "out" / "nv0.bin"));
    EXPECT_EQ(info.files[4].erase, 2u);
    EXPECT_EQ(info.files[4].select, 0);
    EXPECT_FALSE(fs::exists(dir / "out" / "pkg_composition.json")) << "no trailer";
    SaveFuzzSeed(pkg, "plain.pkg");
}

TEST_F(UnpackTest, MembersAreByteExactFromUnalignedAndSharedData) {
    // The sizes are one byte over a multiple of 4096 (12289 and 4097), so copying in blocks of
    // that size would end with a single byte, where an error at the tail shows.
    const std::string a = Noise(3 * 4096 + 1, 1), b = Noise(4097, 2);
    MakePackage(dir.Path(), dir / "p.pkg",
                {{"a", "CODE", "a.img", a}, {"b", "CODE", "b.img", b}, {"c", "CODE", "c.img", "c"}});
    std::string bytes = ReadFile(dir / "p.pkg");
    const uint64_t a_offset = GetLe(bytes, kHead + kCodeOffset, 8);
    // Guards the test itself: if the data began on a 4096 boundary, the unaligned case would no
    // longer be covered.
    ASSERT_NE(a_offset % 4096, 0u);
    // c was built with one byte of its own. Once it has a's offset and size, the same stretch of
    // the package has to end up in two files.
    SetLe(bytes, kHead + 2 * kEntry + kCodeOffset, a_offset, 8);  // c points at a's data
    SetLe(bytes, kHead + 2 * kEntry + kCodeSize, a.size(), 8);
    WriteFile(dir / "p.pkg", bytes);

    ASSERT_FALSE(Unpack(dir / "p.pkg", dir / "out"));
    EXPECT_EQ(ReadFile(dir / "out" / "a.img"), a);
    EXPECT_EQ(ReadFile(dir / "out" / "b.img"), b);
    EXPECT_EQ(ReadFile(dir / "out" / "c.img"), a);
}

// The members are cut out of the pieces of one pass, whatever their order,
// overlap or the piece size; an output that is not whole is an error, and a
// refused package leaves none of them.
TEST_F(UnpackTest, MemberWriterCutsMembersOutOfOnePass) {
    const std::string bytes = Noise(1000, 5);
    // Added out of order on purpose. "inside" (6 to 8) lies within both "first" (0 to 9) and
    // "wide" (5 to 804), while "late" and "one" end exactly at the last byte, 999.
    const struct {
        const char* name;
        uint64_t offset, size;
    } outputs[] = {{"late", 900, 100}, {"first", 0, 10}, {"wide", 5, 800}, {"inside", 6, 3}, {"one", 999, 1}};
    // Pieces of 1 split the members at each byte, 7 doesn't divide 1000 and leaves a last piece of
    // 6, and 1000 hands over everything at once.
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{1000}}) {
        SCOPED_TRACE(piece);
        BuildPkg::MemberWriter writer;
        // Longer than the 100 bytes of "late", so a writer that didn't cut the old file down would
        // leave a tail of x.
        WriteFile(dir / "late", std::string(5000, 'x'));  // what it held goes
        for (const auto& output : outputs) writer.Add(dir / output.name, output.offset, output.size);
        // The second request for a path changes nothing: the file must still hold bytes 0 to 9,
        // not 500 to 509.
        writer.Add(dir / "first", 500, 10);  // the same file again: already there
        for (size_t at = 0; at < bytes.size(); at += piece) {
            ASSERT_FALSE(writer.Take(at, reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                                     std::min(piece, bytes.size() - at)));
        }
        ASSERT_FALSE(writer.Finish());
        for (const auto& output : outputs) EXPECT_EQ(ReadFile(dir / output.name), bytes.substr(output.offset, output.size));
        // Discard removes the files even after a successful Finish, so the next piece size starts
        // without them.
        writer.Discard();
        for (const auto& output : outputs) EXPECT_FALSE(fs::exists(dir / output.name)) << output.name;
    }

    BuildPkg::MemberWriter short_of_data;
    // Wants bytes 990 to 1009 of a stream that ends at 1000. Take can't know that no more will
    // come, so the shortage is reported by Finish.
    short_of_data.Add(dir / "beyond", 990, 20);
    ASSERT_FALSE(short_of_data.Take(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(short_of_data.Finish());
    BuildPkg::MemberWriter into_a_directory;
    // A directory can't be opened as an output file, and the failure comes back from Take, not
    // only at the end.
    into_a_directory.Add(dir.Path(), 0, 10);
    EXPECT_TRUE(into_a_directory.Take(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

TEST_F(UnpackTest, TextFieldsWithoutTerminatorEndAtTheirFieldSize) {
    MakePackage(dir.Path(), dir / "t.pkg", {{"a", "CODE", "a.img", "data", "p"}});
    std::string bytes = ReadFile(dir / "t.pkg");
    bytes.replace(16, 32, std::string(32, 'P'));           // project name
    bytes.replace(kHead, 32, std::string(32, 'I'));        // id
    // The type field ends at 64, where the file name begins. Reading up to the next zero byte
    // would give 32 T followed by "a.img".
    bytes.replace(kHead + 32, 32, std::string(32, 'T'));   // type, runs into the file name
    bytes.replace(kHead + 352, 72, std::string(72, 'Q'));  // part_id, runs into flag
    WriteFile(dir / "t.pkg", bytes);
    ASSERT_FALSE(Unpack(dir / "t.pkg", dir / "out"));
    EXPECT_EQ(info.project, std::string(32, 'P'));
    EXPECT_EQ(info.files[0].id, std::string(32, 'I'));
    EXPECT_EQ(info.files[0].type, std::string(32, 'T'));
    EXPECT_EQ(info.files[0].part_id, std::string(72, 'Q'));
    EXPECT_EQ(info.files[0].file, (dir / "out" / "a.img").string());
}

TEST_F(UnpackTest, FactoryCalibrationAndVersionTextAreReported) {
    // Placed in the directory whose stations the fixture's Unpack passes on.
    WriteFile(dir / "Factory.json", R"({"station": ["SMT", "RF", "FINAL"]})");

    // No calibration member, no factory member, no "md_" member.
    MakePackage(dir.Path(), dir / "plain.pkg", {{"boot", "CODE", "boot.img", "x", "boot"}});
    ASSERT_FALSE(Unpack(dir / "plain.pkg", dir / "o1"));
    EXPECT_FALSE(info.caliSize);
    EXPECT_EQ(info.factorySize, 0u);
    // Not set at all, which is different from the empty text expected at the end of this test.
    EXPECT_FALSE(info.versionText);

    const fs::path pkg = dir / "f.pkg";
    // The calibration and factory members carry no data. The sizes reported for them come from the
    // last number, the size in the entry, not from the length of their data.
    MakePackage(dir.Path(), pkg,
                {{"fdl", "DL", "md_fdl.bin", DownloaderImage("V1.2.3")},
                 {"calibration", "CODE", "", "", "cali", 0, 1, 0, 0, 0x40000},
                 {"factory", "CODE", "", "", "factory", 0, 0, 0, 0x9000, 0x2000},
                 {"factory_bak", "CODE", "", "", "factory_bak", 0, 0, 0, 0xA000, 0x2000}});
    SaveFuzzSeed(pkg, "factory.pkg");
    ASSERT_FALSE(Unpack(pkg, dir / "o2"));
    EXPECT_EQ(info.caliSize, 0x40000u);
    EXPECT_EQ(info.factorySize, 0x2000u);
    EXPECT_EQ(info.versionText, "V1.2.3");

    const fs::path zel = dir / "o2" / "zel_factory.bin";
    const std::string factory = ReadFile(zel);
    ASSERT_EQ(factory.size(), 100u);
    // The length is given because the text holds a zero byte, at which a plain string conversion
    // would stop.
    EXPECT_EQ(factory.substr(0, 2), std::string("\x62\x00", 2));
    // Entries 2 and 3, factory and factory_bak. Both went in without data, with flag 0 and select
    // 0; the unpack points both at the one generated file and sets its size, flag and select.
    for (size_t i : {1, 2}) {
        const BuildPkg::PkgFileInfo& f = info.files[i + 1];
        SCOPED_TRACE(f.id);
        EXPECT_EQ(f.type, "CODE");
        EXPECT_EQ(f.file, zel.string());
        EXPECT_EQ(f.code_size, 100u);
        EXPECT_EQ(f.flag, 1);
        EXPECT_EQ(f.select, 1);
    }

    // An "md_" image without a tag-98 record empties the version text.
    std::string no_record = DownloaderImage("V9");
    // Byte 15 is the tag: with 99 there, the image has no record 98 left.
    no_record[4 + 11] = 99;
    MakePackage(dir.Path(), dir / "n.pkg", {{"fdl", "DL", "md_fdl.bin", no_record}});
    ASSERT_FALSE(Unpack(dir / "n.pkg", dir / "o3"));
    EXPECT_EQ(info.versionText, "");
}

// The message names the file and, where the system gave one, its reason.
TEST_F(UnpackTest, FactoryFileThatCannotBeWrittenFails) {
#ifdef _WIN32
    const std::string reason;  // the Windows file layer leaves errno alone
#else
    const std::string reason = ": Is a directory";
#endif
    MakePackage(dir.Path(), dir / "f.pkg", {{"factory", "CODE", "", "", "factory"}});
    // A directory in the place of the file makes the open fail whatever rights the user has, so
    // the test also works as root.
    fs::create_directories(dir / "out" / "zel_factory.bin");
    Errors::Failure error = Unpack(dir / "f.pkg", dir / "out");
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Message(), "can't create factory! " + (dir / "out" / "zel_factory.bin").string() + reason);

    MakePackage(dir.Path(), dir / "m.pkg", {{"boot", "CODE", "boot.img", "x"}});
    fs::create_directories(dir / "out2" / "boot.img");
    error = Unpack(dir / "m.pkg", dir / "out2");
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Message(), "[Unpack() Error] Can't open file:" + (dir / "out2" / "boot.img").string() + reason);
}

#ifndef _WIN32
// A member that the file system takes only in part: the reason is the
// system's (here a file-size limit, as a full disk would give its own).
TEST_F(UnpackTest, MemberCutShortByTheFileSystemSaysWhy) {
    MakePackage(dir.Path(), dir / "big.pkg", {{"boot", "CODE", "boot.img", std::string(200000, 'x'), "boot"}});
    // By default this signal ends the process when a write goes over the limit. Ignored, it lets
    // the write fail with EFBIG, the "File too large" expected below.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // Only the soft limit goes down; the hard one stays, so that a process without privileges can
    // raise the soft limit again. The package of over 200000 bytes is built before this point
    // because the limit would cut it too.
    limited.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Errors::Failure error = Unpack(dir / "big.pkg", dir / "out");
    // The limit holds for the whole process, so it is lifted before the result is checked; a
    // failed check leaves the test at once and would leave the limit on for later tests.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Message(),
              "[Unpack() Error] Can't extract file:" + (dir / "out" / "boot.img").string() + ": File too large");
}
#endif

TEST_F(UnpackTest, TrailerIsKeptAsFormattedJsonWhenItParses) {
    struct Case {
        const char* name;
        std::string trailer;
        bool with_data;
        uint32_t auth;
        const char* expected;  // nullptr: no pkg_composition.json
    } cases[] = {
        {"json after data", R"({"parts":["boot"],"n":1})", true, BuildPkg::kAuthMd5,
         "{\n\t\"parts\":\t[\"boot\"],\n\t\"n\":\t1\n}"},
        {"json after the table", R"(  {"a":true} trailing words)", false, BuildPkg::kAuthCrc16, "{\n\t\"a\":\ttrue\n}"},
        {"not json", "composition: none", true, BuildPkg::kAuthNone, nullptr},
        {"cut json", R"({"a":[1,2)", false, 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "trailer", c.trailer);
        BuildPkg::PkgWriteOptions options;
        options.auth_type = c.auth;
        options.composition = dir / "trailer";
        // Has no data but is always present, since a package without files is refused. Without the
        // boot member the trailer follows the table directly.
        std::vector<Member> members = {{"erase", "ERASEPART", "", "", "nv", 0}};
        if (c.with_data) members.push_back({"boot", "CODE", "boot.img", "bootdata", "boot"});
        const fs::path pkg = dir / (std::string(c.name) + ".pkg");
        MakePackage(dir.Path(), pkg, members, options);
        const fs::path out = dir / ("out " + std::string(c.name));
        // A trailer that isn't JSON is no error: the package unpacks and just gets no
        // pkg_composition.json.
        ASSERT_FALSE(Unpack(pkg, out));
        const fs::path composition = out / "pkg_composition.json";
        if (c.expected) {
            EXPECT_EQ(ReadFile(composition), c.expected);
        } else {
            EXPECT_FALSE(fs::exists(composition));
        }
        SaveFuzzSeed(pkg, "trailer_" + std::to_string(&c - cases) + ".pkg");
    }
}

}  // namespace
}  // namespace PackageTest
