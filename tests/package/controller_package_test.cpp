// The controller's package work: unpack directories, the dump list, image
// replacement, unchecking partitions, building and the "md_" version patch.
#include <gtest/gtest.h>

#include <regex>

#include "controller/controller.h"
#include "package_fixture.h"
#include "setting/burn_setting.h"
#include "support/file_helpers.h"

namespace PackageTest {
namespace {

std::string DumpPath(const fs::path& work, const std::string& name) {
    return (work / "Dump").string() + static_cast<char>(fs::path::preferred_separator) + "dump_" + name;
}

class ControllerPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        IsolateSettings(dir.Path());
        controller.SetWorkDir((dir / "tarn_cmd").string(), "COMS/COM_1");
        work = dir / "COMS" / "COM_1";
        MakePackage(dir.Path(), pkg,
                    {{"fdl", "DL", "md_fdl.bin", DownloaderImage("OLD", 24), ""},
                     {"boot", "CODE", "boot.img", std::string(4096, 'b'), "boot", 1, 1, 0, 0x1000, 0},
                     {"fs", "FS", "fs.bin", "filesystem", "fs", 1, 1, 0, 0x2000, 0x8000},
                     {"nv", "ERASEPART", "", "", "nv", 0, 1, 2},
                     {"x", "CODE", "x.img", "one-char part", "x"}});
    }

    std::vector<std::string> UnpackDirs() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work / "tmp"))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir dir;
    Controller::TarnController controller;
    fs::path work;
    fs::path pkg = dir / "in.pkg";
};

TEST_F(ControllerPackageTest, LoadsIntoOneFreshUnpackDirectory) {
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    EXPECT_EQ(controller.ProjectName(), "demo");
    ASSERT_EQ(controller.PkgFiles().size(), 5u);
    EXPECT_TRUE(controller.DumpFiles().empty()) << "no dump selection";
    std::vector<std::string> dirs = UnpackDirs();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_TRUE(std::regex_match(dirs[0], std::regex("X[0-9a-f]{8}"))) << dirs[0];
    EXPECT_EQ(controller.UnpackDir(), work / "tmp" / dirs[0]);
    EXPECT_EQ(controller.PkgFiles()[1].file, (controller.UnpackDir() / "boot.img").string());

    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    EXPECT_EQ(UnpackDirs().size(), 1u) << "the previous unpack directory is removed";

    WriteFile(dir / "broken.pkg", "not a package");
    Errors::ErrorPtr error = controller.LoadPackage((dir / "broken.pkg").string(), 0);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), "[Unpack() Error] not find  PacHead_t");
    EXPECT_EQ(controller.PkgFiles().size(), 5u) << "a failed load keeps the member list";

    ASSERT_FALSE(controller.Exit());
    EXPECT_FALSE(fs::exists(work / "tmp"));
}

TEST_F(ControllerPackageTest, DumpListFollowsTheSelection) {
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
        BURNSETTING.dumpSelection = c.selection;
        ASSERT_FALSE(controller.LoadPackage(pkg.string(), c.mode));
        std::vector<std::string> ids;
        for (const auto& d : controller.DumpFiles()) ids.push_back(d.id);
        EXPECT_EQ(ids, c.ids);
    }

    BURNSETTING.dumpSelection = "all";
    fs::create_directories(work / "Dump");
    WriteFile(work / "Dump" / "old", "stale");
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    EXPECT_FALSE(fs::exists(work / "Dump")) << "mode 0 clears the dump directory";
    const auto& dumps = controller.DumpFiles();
    ASSERT_EQ(dumps.size(), 4u);
    EXPECT_EQ(dumps[0].file, DumpPath(work, "boot.img"));
    EXPECT_EQ(dumps[0].size, 4096u) << "size 0 reads back code_size bytes";
    EXPECT_EQ(dumps[1].file, DumpPath(work, "FSfs.bin"));
    EXPECT_EQ(dumps[1].size, 0x8000u);
    EXPECT_EQ(dumps[2].file, DumpPath(work, "nv.bin"));
    EXPECT_EQ(controller.PkgFiles()[1].file, (controller.UnpackDir() / "boot.img").string())
        << "the member list keeps the extracted paths";
    EXPECT_EQ(controller.PkgFiles()[1].size, 0u);
}

TEST_F(ControllerPackageTest, ReplaceImageChangesTheFirstMatchOnly) {
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    WriteFile(dir / "new.img", std::string(1234, 'N'));
    ASSERT_FALSE(controller.ReplaceImage((dir / "new.img").string(), "boot"));
    const auto& boot = controller.PkgFiles()[1];
    EXPECT_EQ(boot.code_size, 1234u);
    EXPECT_EQ(boot.file, (dir / "new.img").string());

    Errors::ErrorPtr error = controller.ReplaceImage((dir / "new.img").string(), "nope");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), "Not found the part id: nope");

    MakePackage(dir.Path(), dir / "twice.pkg",
                {{"a", "CODE", "a.img", "aa", "same", 0, 0}, {"b", "CODE", "b.img", "bb", "same", 0, 0}});
    ASSERT_FALSE(controller.LoadPackage((dir / "twice.pkg").string(), 0));
    ASSERT_FALSE(controller.ReplaceImage((dir / "missing.img").string(), "same"));
    EXPECT_EQ(controller.PkgFiles()[0].code_size, 0u) << "an unreadable image has size 0";
    EXPECT_EQ(controller.PkgFiles()[0].select, 1);
    EXPECT_EQ(controller.PkgFiles()[0].flag, 1);
    EXPECT_EQ(controller.PkgFiles()[1].select, 0);
    EXPECT_EQ(controller.PkgFiles()[1].code_size, 2u);
}

TEST_F(ControllerPackageTest, ModifyImageUnchecksListedPartitions) {
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    EXPECT_FALSE(controller.ModifyImage(""));
    Errors::ErrorPtr error = controller.ModifyImage("x");
    ASSERT_TRUE(error) << "a one-character part_id is never unchecked";
    EXPECT_EQ(error->Message(), "Not found the part id: x");
    EXPECT_EQ(controller.PkgFiles()[4].select, 1);

    ASSERT_FALSE(controller.ModifyImage("boot,,"));
    EXPECT_EQ(controller.PkgFiles()[1].select, 0);
    EXPECT_EQ(controller.PkgFiles()[2].select, 1);
    ASSERT_FALSE(controller.ModifyImage("zzz,fs,nv"));
    EXPECT_EQ(controller.PkgFiles()[2].select, 0);
    EXPECT_EQ(controller.PkgFiles()[3].select, 0);
}

TEST_F(ControllerPackageTest, BuildPackageWritesReplacementAndKeepsTheRest) {
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    WriteFile(dir / "new.img", std::string(5000, 'N'));
    ASSERT_FALSE(controller.ReplaceImage((dir / "new.img").string(), "boot"));
    ASSERT_FALSE(controller.BuildPackage(""));
    ASSERT_TRUE(fs::exists(work / "temp.pkg")) << "no path: temp.pkg in the work directory";

    BuildPkg::PkgInfo built;
    ASSERT_FALSE(BuildPkg::Unpacker().Unpack(work / "temp.pkg", built, dir / "check"));
    ASSERT_EQ(built.files.size(), 5u);
    EXPECT_EQ(built.files[1].file, (dir / "check" / "new.img").string());
    EXPECT_EQ(ReadFile(built.files[1].file), std::string(5000, 'N'));
    EXPECT_EQ(ReadFile(built.files[2].file), "filesystem");
    EXPECT_EQ(ReadFile(built.files[0].file), DownloaderImage("OLD", 24)) << "insert flag off: md_ untouched";

    Errors::ErrorPtr error = controller.BuildPackage((dir / "no" / "dir" / "o.pkg").string());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message().rfind("[BuildPkg() Error] Can't open file:", 0), 0u);
}

TEST_F(ControllerPackageTest, VersionPatchFitsTheRecordAndRefreshesTheCrc) {
    ASSERT_FALSE(controller.LoadPackage(pkg.string(), 0));
    EXPECT_EQ(BURNSETTING.customVerInfo, "OLD");
    const std::string md = controller.PkgFiles()[0].file;
    const std::string original = ReadFile(md);
    BURNSETTING.SetConfigValue("InsertCustomVerInfo", 1);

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
        WriteFile(md, original);
        BURNSETTING.customVerInfo = c.version;
        BuildPkg::PkgInfo out;
        ASSERT_FALSE(controller.PreparePackage(out));
        EXPECT_EQ(out.files.size(), 5u);
        const std::string patched = ReadFile(md);
        if (!c.patched) {
            EXPECT_EQ(patched, original);
            continue;
        }
        ASSERT_EQ(patched.size(), original.size());
        EXPECT_EQ(Tools::ReadVersionText(md), c.version);
        EXPECT_EQ(patched.substr(4 + 11 + 8 + c.version.size() + 1),
                  original.substr(4 + 11 + 8 + c.version.size() + 1));
        EXPECT_EQ(GetLe(patched, 0, 4), Tools::FileCrc32(md));
    }

    BURNSETTING.SetConfigValue("InsertCustomVerInfo", 0);
    WriteFile(md, original);
    BURNSETTING.customVerInfo = "V3";
    BuildPkg::PkgInfo out;
    EXPECT_FALSE(controller.PreparePackage(out));
    EXPECT_EQ(ReadFile(md), original);
}

}  // namespace
}  // namespace PackageTest
