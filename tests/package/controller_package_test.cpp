// SPDX-License-Identifier: Apache-2.0
// The controller's package work: unpack directories, the dump list, image
// replacement, unchecking partitions, building and the "md_" version patch.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "common/sparse_file.h"
#include "common/special_files.h"
#include "controller/controller.h"
#include "package_fixture.h"
#include "setting/burn_setting.h"
#include "support/dir_lock.h"
#include "support/file_helpers.h"

namespace PackageTest {
namespace {

// The dump file of a member, compared as a path: the work directory may
// name itself with "/" where Windows joins with "\".
fs::path DumpPath(const fs::path& work, const std::string& name) {
    // The work is done on the text alone, so the expected dump file need not exist on disk.
    return (work / "Dump" / ("dump_" + name)).lexically_normal();
}

// Each test starts with a configured controller and a five-member package on disk, but nothing
// loaded. The tests address members by position: 0 fdl, 1 boot, 2 fs, 3 nv, 4 x, so a new member
// belongs at the end of the list.
class ControllerPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Everything the controller writes goes below COMS/COM_1 in the temporary directory, so
        // the tests share no state through the disk.
        controller.SetConfigPath((dir / "tarn_cmd").string(), "COMS/COM_1");
        work = dir / "COMS" / "COM_1";
        // The columns are id, type, file, data, part_id, flag, select, erase, base and size. The
        // odd ones matter to the tests: fdl has no part_id, boot has size 0 but 4096 bytes of
        // data, nv has no file, and x has a part_id of one character.
        MakePackage(dir.Path(), pkg,
                    {{"fdl", "DL", "md_fdl.bin", DownloaderImage("OLD", 24), ""},
                     {"boot", "CODE", "boot.img", std::string(4096, 'b'), "boot", 1, 1, 0, 0x1000, 0},
                     {"fs", "FS", "fs.bin", "filesystem", "fs", 1, 1, 0, 0x2000, 0x8000},
                     {"nv", "ERASEPART", "", "", "nv", 0, 1, 2},
                     {"x", "CODE", "x.img", "one-char part", "x"}});
    }

    // The unpack directories (each has its lock file beside it).
    std::vector<std::string> UnpackDirs() {
        std::vector<std::string> names;
        // Throws if tmp does not exist, so call this only while the temporary root is there; a
        // test that expects the root to be gone asks fs::exists instead.
        for (const auto& entry : fs::directory_iterator(work / "tmp")) {
            if (entry.is_directory()) names.push_back(entry.path().filename().string());
        }
        // The order of a directory iteration is unspecified; sorting lets tests compare whole
        // lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Sets the insert flag and the text in one update. With insert 0 the text is kept in the
    // settings but must not reach the "md_" file.
    void SetVersionText(int insert, const std::string& text) {
        controller.Settings().Update([&](Setting::Values& values) {
            values.insertCustomVerInfo = insert;
            values.customVerInfo = text;
        });
    }

    // Must stay declared before pkg, whose initializer uses it. Members are destroyed in reverse
    // order, so the controller also goes before the directory it works in.
    TempDir dir;
    Controller::TarnController controller;
    fs::path work;
    fs::path pkg = dir / "in.pkg";
};

TEST_F(ControllerPackageTest, LoadsIntoOneFreshUnpackDirectory) {
    // A Failure tests true when it holds an error, so ASSERT_FALSE here means that the load
    // succeeded.
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    EXPECT_EQ(controller.ProjectName(), "demo");
    ASSERT_EQ(controller.PkgFiles().size(), 5u);
    EXPECT_TRUE(controller.DumpFiles().empty()) << "no dump selection";
    std::vector<std::string> dirs = UnpackDirs();
    ASSERT_EQ(dirs.size(), 1u);
    // An unpack directory is named "X" and eight lower-case hex digits. The clean-up test further
    // down uses names inside and outside this pattern.
    EXPECT_TRUE(std::regex_match(dirs[0], std::regex("X[0-9a-f]{8}"))) << dirs[0];
    EXPECT_EQ(controller.UnpackDir(), work / "tmp" / dirs[0]);
    EXPECT_EQ(controller.PkgFiles()[1].file, (controller.UnpackDir() / "boot.img").string());

    // The same controller loads again without Exit, so the load itself has to drop the directory
    // of the first one.
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    EXPECT_EQ(UnpackDirs().size(), 1u) << "the previous unpack directory is removed";

    // Exit removes the unpack directory and, as no other is left, the tmp root as well.
    ASSERT_FALSE(controller.Exit());
    EXPECT_FALSE(fs::exists(work / "tmp"));
}

// The previous package's files are gone once a new load starts: a load that
// fails leaves no package at all, and nothing of its own on disk.
TEST_F(ControllerPackageTest, FailedLoadLeavesNoPackageInEffect) {
    // Loading with "all" first fills the member and dump lists, so the checks for empty lists
    // below prove that the failed load cleared them.
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0, "all"));
    std::string bytes = ReadFile(pkg);
    // 136 is where the member table starts and 64 is the place of the file name inside an entry.
    // Only one byte changes, so sizes and offsets still agree and the load gets as far as the
    // check of the name.
    bytes[136 + 64] = '/';  // the first member's file name becomes "/d_fdl.bin"
    WriteFile(dir / "bad.pkg", bytes);

    Errors::Failure error = controller.LoadPackage((dir / "bad.pkg").string(), 0, "all");
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Message(), "[Unpack() Error] invalid file name:/d_fdl.bin");
    EXPECT_EQ(controller.ProjectName(), "");
    EXPECT_TRUE(controller.PkgFiles().empty());
    EXPECT_TRUE(controller.DumpFiles().empty());
    // Covers both directories, the one of the earlier good load and the one begun for the bad
    // package. The tmp root itself is still there, or the listing would throw.
    EXPECT_TRUE(UnpackDirs().empty());
    // With no package in effect a build is refused before it creates its target; it does not write
    // a package without members.
    error = controller.BuildPackage((dir / "out.pkg").string());
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Message(), "[BuildPackage] no package loaded");
    EXPECT_FALSE(fs::exists(dir / "out.pkg"));
    EXPECT_FALSE(controller.InitBurnFile(false)) << "nothing to burn";
}

// Two processes of one port load in the same second: each gets a directory
// of its own, and the first to exit leaves the other's files alone.
TEST_F(ControllerPackageTest, UnpackDirectoriesAreNeverSharedAndExitRemovesOnlyItsOwn) {
    // A second controller with the same configuration stands for the second process: both unpack
    // below the same tmp directory.
    Controller::TarnController other;
    other.SetConfigPath((dir / "tarn_cmd").string(), "COMS/COM_1");
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    ASSERT_FALSE(other.LoadPackage(pkg.string(), 0));
    ASSERT_NE(controller.UnpackDir(), other.UnpackDir());
    EXPECT_EQ(UnpackDirs().size(), 2u);

    ASSERT_FALSE(controller.Exit());
    EXPECT_FALSE(fs::exists(controller.UnpackDir()));
    // Reads through the path the other controller recorded, so this fails if the first Exit
    // removed the whole tmp root and not just its own directory.
    EXPECT_EQ(ReadFile(other.PkgFiles()[1].file), std::string(4096, 'b'));
    ASSERT_FALSE(other.Exit());
    EXPECT_FALSE(fs::exists(work / "tmp")) << "the last one out removes the temporary root";
}

// A load removes the copies whose owner has ended (a lock file that names
// a live process of another program proves nothing), and keeps every copy
// that is held, by this process or another.
TEST_F(ControllerPackageTest, CopiesLeftByEndedRunsGoThoseInUseStay) {
    // Its load makes a directory that is in use while the other controller cleans up, and the last
    // check reads an image from it.
    Controller::TarnController other;
    other.SetConfigPath((dir / "tarn_cmd").string(), "COMS/COM_1");
    ASSERT_FALSE(other.LoadPackage(pkg.string(), 0));
    const fs::path tmp = work / "tmp";
    // Copies to be judged by the next load. X0000dead and X000dead2 fit the naming pattern and
    // must go, the second without any lock file beside it; Xnothex00 does not fit the pattern and
    // must stay.
    for (const char* name : {"X0000dead", "X000dead2", "X0000held", "Xnothex00", "X00000bad"}) {
        fs::create_directories(tmp / name);
        WriteFile(tmp / name / "boot.img", "image");
    }
    // What counts is whether the lock is held, not the number written in the file. Nobody holds
    // this one, so the directory beside it is removed along with the lock file.
    WriteFile(tmp / "X0000dead.lock", "1\n");  // its process id, reused by another program
    WriteFile(tmp / "X000dead3.lock", "4\n");   // a lock without its copy
    // The loop made a directory of this name. A plain file takes its place, to show that a
    // matching name alone does not get an entry deleted.
    fs::remove_all(tmp / "X00000bad");
    WriteFile(tmp / "X00000bad", "a file, not a copy");
    Support::DirLock held;
    long holder = 0;
    ASSERT_TRUE(held.TakeFile(tmp / "X0000held.lock", &holder));

    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    std::vector<std::string> expected = {"X0000held", "Xnothex00", controller.UnpackDir().filename().string(),
                                         other.UnpackDir().filename().string()};
    // The two fresh directory names are not known beforehand, so the expected list is sorted to
    // match the order UnpackDirs returns.
    std::sort(expected.begin(), expected.end());
    // Comparing the full list also proves that X0000dead and X000dead2 are gone.
    EXPECT_EQ(UnpackDirs(), expected);
    EXPECT_FALSE(fs::exists(tmp / "X0000dead.lock"));
    EXPECT_FALSE(fs::exists(tmp / "X000dead3.lock"));
    EXPECT_EQ(ReadFile(tmp / "X00000bad"), "a file, not a copy");
    EXPECT_EQ(ReadFile(other.PkgFiles()[1].file), std::string(4096, 'b'));
}

TEST_F(ControllerPackageTest, DumpListFollowsTheSelection) {
    // Mode 0 goes by the selection, where an unknown or empty one gives an empty list; mode 1
    // lists the partitions with no selection at all. No case lists fdl, which has no part_id. nv
    // is listed although it has no file, and x although its part_id has one character.
    struct {
        std::string selection;
        int mode;
        std::vector<std::string> ids;
    } cases[] = {
        {"all", 0, {"boot", "fs", "nv", "x"}}, {"fs", 0, {"fs"}}, {"nothing", 0, {}}, {"", 0, {}},
        {"", 1, {"boot", "fs", "nv", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection + " mode " + std::to_string(c.mode));
        // Loads again for each case with the same controller, so a list left over from the case
        // before would show up as extra ids.
        ASSERT_FALSE(controller.LoadPackage(pkg.string(), c.mode, c.selection));
        std::vector<std::string> ids;
        for (const auto& d : controller.DumpFiles()) ids.push_back(d.id);
        EXPECT_EQ(ids, c.ids);
    }

    // The directory is made by hand with a stale file in it, so its absence after the load can
    // only come from the load.
    fs::create_directories(work / "Dump");
    WriteFile(work / "Dump" / "old", "stale");
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0, "all"));
    EXPECT_FALSE(fs::exists(work / "Dump")) << "mode 0 clears the dump directory";
    const auto& dumps = controller.DumpFiles();
    ASSERT_EQ(dumps.size(), 4u);
    auto dump_file = [&dumps](size_t i) { return fs::path(dumps[i].file).lexically_normal(); };
    // The name is "dump_" and the member's file name. The FS member also gets its type in front,
    // so fs.bin becomes dump_FSfs.bin, and nv, which has no file, becomes dump_nv.bin.
    EXPECT_EQ(dump_file(0), DumpPath(work, "boot.img"));
    EXPECT_EQ(dumps[0].size, 4096u) << "size 0 reads back code_size bytes";
    EXPECT_EQ(dump_file(1), DumpPath(work, "FSfs.bin"));
    // A size that is set wins over the length of the data: fs.bin holds 10 bytes, yet 0x8000 are
    // to be read back.
    EXPECT_EQ(dumps[1].size, 0x8000u);
    EXPECT_EQ(dump_file(2), DumpPath(work, "nv.bin"));
    EXPECT_EQ(controller.PkgFiles()[1].file, (controller.UnpackDir() / "boot.img").string())
        << "the member list keeps the extracted paths";
    // The 4096 worked out for the dump entry is not written back to the member, whose size stays 0
    // as the package has it.
    EXPECT_EQ(controller.PkgFiles()[1].size, 0u);
}

TEST_F(ControllerPackageTest, ReplaceImageChangesTheFirstMatchOnly) {
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    WriteFile(dir / "new.img", std::string(1234, 'N'));
    // The first argument is the image and the second a part_id, not a member id.
    ASSERT_FALSE(controller.ReplaceImage((dir / "new.img").string(), "boot"));
    const auto& boot = controller.PkgFiles()[1];
    EXPECT_EQ(boot.code_size, 1234u);
    // The member points at the given image itself, not at a copy in the unpack directory, so the
    // image must still exist when a package is built.
    EXPECT_EQ(boot.file, (dir / "new.img").string());

    Errors::Failure error = controller.ReplaceImage((dir / "new.img").string(), "nope");
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Message(), "Not found the part id: nope");

    // Both members share a part_id and start with select and flag 0, so the changes made by a
    // replacement can be seen.
    MakePackage(dir.Path(), dir / "twice.pkg",
                {{"a", "CODE", "a.img", "aa", "same", 0, 0}, {"b", "CODE", "b.img", "bb", "same", 0, 0}});
    ASSERT_FALSE(controller.LoadPackage((dir / "twice.pkg").string(), 0));
    ASSERT_FALSE(controller.ReplaceImage((dir / "new.img").string(), "same"));
    EXPECT_EQ(controller.PkgFiles()[0].code_size, 1234u);
    // A replacement also turns the member on: select and flag go from 0 to 1, so the new image is
    // not left out.
    EXPECT_EQ(controller.PkgFiles()[0].select, 1);
    EXPECT_EQ(controller.PkgFiles()[0].flag, 1);
    // The second match keeps select 0 and its two bytes of data, which shows that the search stops
    // at the first one.
    EXPECT_EQ(controller.PkgFiles()[1].select, 0);
    EXPECT_EQ(controller.PkgFiles()[1].code_size, 2u);
}

// An image that cannot give the member its data is refused and the member
// stays as it was, so no build or burn goes on with an empty partition.
TEST_F(ControllerPackageTest, ReplaceImageRefusesWhatCannotBeItsData) {
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    WriteFile(dir / "empty.img", "");
    // The size is 100 bytes over 4 GiB. Cut to 32 bits it would read as 100 and look like a small
    // valid image, so the refusal has to rest on the full size.
    TestSupport::MakeSparseFile(dir / "huge.img", (uint64_t{4} << 30) + 100);
    struct Case {
        std::string image;
        std::string part_id;
        std::string message;
    };
    // The last case pairs an empty image with an empty part_id and expects the part_id message:
    // the member is looked up before the image is examined, and an empty part_id does not select
    // fdl.
    std::vector<Case> cases = {
        {(dir / "missing.img").string(), "boot", "[ReplaceImage] Can't open image:"},
        {(dir / "empty.img").string(), "boot", "[ReplaceImage] image is empty:"},
        {(dir / "huge.img").string(), "boot", "[ReplaceImage] image is 4 GiB or larger:"},
        {(dir / "empty.img").string(), "", "Not found the part id: "},  // fdl has an empty part_id
    };
    for (const TestSupport::SpecialFile& special : TestSupport::SpecialFiles()) {
        // The list grows by one in each round, so the names run special4, special5 and so on
        // without repeating.
        const fs::path path = dir / ("special" + std::to_string(cases.size()));
        special.make(path);
        cases.push_back({path.string(), "boot", "[ReplaceImage] image is not a regular file:"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image + " for '" + c.part_id + "'");
        Errors::Failure error = controller.ReplaceImage(c.image, c.part_id);
        ASSERT_TRUE(error);
        // Refusals of the image end with its path; the one for the part_id ends with the part_id,
        // which is empty here.
        EXPECT_EQ(error.Message(), c.message + (c.part_id.empty() ? "" : c.image));
        // Checked after every case, because all cases share one load and a change made by one of
        // them would carry over.
        EXPECT_EQ(controller.PkgFiles()[0].file, (controller.UnpackDir() / "md_fdl.bin").string());
        EXPECT_EQ(controller.PkgFiles()[1].code_size, 4096u);
        EXPECT_EQ(controller.PkgFiles()[1].file, (controller.UnpackDir() / "boot.img").string());
    }
}

TEST_F(ControllerPackageTest, ModifyImageUnchecksListedPartitions) {
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    // An empty list is a success that changes nothing, unlike a list in which no entry matches.
    EXPECT_FALSE(controller.ModifyImage(""));
    Errors::Failure error = controller.ModifyImage("x");
    ASSERT_TRUE(error) << "a one-character part_id is never unchecked";
    EXPECT_EQ(error.Message(), "Not found the part id: x");
    EXPECT_EQ(controller.PkgFiles()[4].select, 1);

    // The empty pieces after the commas do not make the call fail, as boot was found.
    ASSERT_FALSE(controller.ModifyImage("boot,,"));
    EXPECT_EQ(controller.PkgFiles()[1].select, 0);
    EXPECT_EQ(controller.PkgFiles()[2].select, 1);
    // One match is enough for success: zzz is unknown, but fs and nv are still unchecked and no
    // error is returned.
    ASSERT_FALSE(controller.ModifyImage("zzz,fs,nv"));
    EXPECT_EQ(controller.PkgFiles()[2].select, 0);
    EXPECT_EQ(controller.PkgFiles()[3].select, 0);
}

TEST_F(ControllerPackageTest, BuildPackageWritesReplacementAndKeepsTheRest) {
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    WriteFile(dir / "new.img", std::string(5000, 'N'));
    // 5000 bytes replace 4096, so the members after boot move in the new package; reading fs.bin
    // back below shows that their offsets were worked out afresh.
    ASSERT_FALSE(controller.ReplaceImage((dir / "new.img").string(), "boot"));
    ASSERT_FALSE(controller.BuildPackage(""));
    ASSERT_TRUE(fs::exists(work / "temp.pkg")) << "no path: temp.pkg in the work directory";

    BuildPkg::PkgInfo built;
    // Unpacks with a separate Unpacker into a directory of its own, so the result is judged by the
    // file alone and not by what the controller holds.
    ASSERT_FALSE(BuildPkg::Unpacker().Unpack(work / "temp.pkg", built, dir / "check", StationsIn(dir.Path())));
    ASSERT_EQ(built.files.size(), 5u);
    // The package stores the last part of the replacement's path, so the member comes back as
    // new.img and no longer as boot.img.
    EXPECT_EQ(built.files[1].file, (dir / "check" / "new.img").string());
    EXPECT_EQ(ReadFile(built.files[1].file), std::string(5000, 'N'));
    EXPECT_EQ(ReadFile(built.files[2].file), "filesystem");
    EXPECT_EQ(ReadFile(built.files[0].file), DownloaderImage("OLD", 24)) << "insert flag off: md_ untouched";

    Errors::Failure error = controller.BuildPackage((dir / "no" / "dir" / "o.pkg").string());
    ASSERT_TRUE(error);
    // rfind with position 0 can match only at the start, which makes this a prefix test; the file
    // name after it is not compared.
    EXPECT_EQ(error.Message().rfind("[BuildPkg() Error] Can't open file:", 0), 0u);
}

// The package is written beside its target and renamed into place: a build
// that fails half-way leaves the target as it was and no file of its own.
TEST_F(ControllerPackageTest, FailedBuildLeavesNoPartialPackage) {
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    // An existing target is needed to show that a failed build neither truncates nor deletes it.
    WriteFile(dir / "out.pkg", "the previous package");
    fs::remove(controller.PkgFiles()[2].file);  // fs.bin vanishes after the head and table are written
    Errors::Failure error = controller.BuildPackage((dir / "out.pkg").string());
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Message(), "[BuildPkg() Error] fail to open bin file: " + controller.PkgFiles()[2].file);
    EXPECT_EQ(ReadFile(dir / "out.pkg"), "the previous package");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.Path())) left.push_back(entry.path().filename().string());
    // No name starting with a dot may remain beside the target, where the package is written
    // before the rename.
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n[0] == '.'; }), 0);
}

// Built from a loaded package, the factory members carry zel_factory.bin as
// their data; such a package loads again.
TEST_F(ControllerPackageTest, PackageWithFactoryMembersLoadsAgainAfterABuild) {
    // One station makes a record of 26 + 24 bytes; the size checked at the end depends on it.
    WriteFile(dir / "Factory.json", R"({"station": ["SMT"]})");
    // The factory members are given neither file nor data, and factory_bak appears twice, on both
    // sides of factory, so neither order nor repetition may upset the build.
    MakePackage(dir.Path(), dir / "f.pkg",
                {{"factory_bak", "CODE", "", "", "factory_bak", 0, 0, 0, 0xA000, 0x2000},
                 {"boot", "CODE", "boot.img", "boot", "boot"},
                 {"factory", "CODE", "", "", "factory", 0, 0, 0, 0x9000, 0x2000},
                 {"factory_bak", "CODE", "", "", "factory_bak", 0, 0, 0, 0xA000, 0x2000}});
    ASSERT_FALSE(controller.LoadPackage((dir / "f.pkg").string(), 0));
    ASSERT_FALSE(controller.BuildPackage((dir / "rebuilt.pkg").string()));
    // From here on the source is a package that a build has written, and a second round follows,
    // so whatever a build stores for these members must be accepted by the next load.
    ASSERT_FALSE(controller.LoadPackage((dir / "rebuilt.pkg").string(), 0));
    ASSERT_FALSE(controller.BuildPackage((dir / "again.pkg").string()));
    Errors::Failure error = controller.LoadPackage((dir / "again.pkg").string(), 0);
    ASSERT_FALSE(error) << error.Message();
    // The 26-byte head, one 24-byte station entry and the 2-byte checksum make 52 bytes.
    EXPECT_EQ(ReadFile(controller.PkgFiles()[2].file).size(), 26u + 24u + 2u);
}

TEST_F(ControllerPackageTest, VersionPatchFitsTheRecordAndRefreshesTheCrc) {
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    // Loading reads the version text out of the "md_" file into the settings, so without a new
    // text a build would use the package's own.
    EXPECT_EQ(controller.Settings().Get().customVerInfo, "OLD");
    const std::string md = controller.PkgFiles()[0].file;
    const std::string original = ReadFile(md);
    SetVersionText(1, "");

    // The record body has 24 bytes and one is needed for the closing zero, so 23 characters are
    // the longest text that fits.
    struct {
        std::string version;
        bool patched;
    } cases[] = {
        {std::string(64, 'L'), false},  // over 63 characters
        {std::string(24, 'B'), false},  // no room for the zero byte in the 24-byte body
        {"", false},
        {std::string(23, 'F'), true},
        {"V2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // Puts the unpatched image back, as each case patches the same file in place.
        WriteFile(md, original);
        SetVersionText(1, c.version);
        BuildPkg::PkgInfo out;
        // A text that does not fit is no error: the package is prepared all the same and the "md_"
        // file just stays as it was.
        ASSERT_FALSE(controller.PreparePackage(out));
        EXPECT_EQ(out.files.size(), 5u);
        const std::string patched = ReadFile(md);
        if (!c.patched) {
            EXPECT_EQ(patched, original);
            continue;
        }
        ASSERT_EQ(patched.size(), original.size());
        EXPECT_EQ(Tools::ReadVersionText(md), c.version);
        // The text starts at 4 + 11 + 8 = 23, after the CRC, the tag-7 record and the tag-98 head.
        // With "V2" the comparison starts at 23 + 2 + 1 = 26, with 23 characters at 47, where
        // "TAIL" begins. Nothing behind the closing zero may change.
        EXPECT_EQ(patched.substr(4 + 11 + 8 + c.version.size() + 1),
                  original.substr(4 + 11 + 8 + c.version.size() + 1));
        // The first four bytes hold the CRC of all that follows, lowest byte first, so it has to
        // be computed after the text is written.
        EXPECT_EQ(GetLe(patched, 0, 4), Tools::FileCrc32(md));
    }

    WriteFile(md, original);
    // A text that would fit is set, so only the insert flag of 0 can be what keeps the file
    // unchanged.
    SetVersionText(0, "V3");
    BuildPkg::PkgInfo out;
    EXPECT_FALSE(controller.PreparePackage(out));
    EXPECT_EQ(ReadFile(md), original);
}

}  // namespace
}  // namespace PackageTest
