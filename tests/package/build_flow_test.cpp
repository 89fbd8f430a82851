// SPDX-License-Identifier: Apache-2.0
// The console build flow end to end: tarn_cmd --build rewrites a package.
#include <gtest/gtest.h>

#include "common/signing_keys.h"
#include "common/spawn.h"
#include "package_fixture.h"

namespace PackageTest {
namespace {

// A program directory with a link to tarn_cmd and Setting.json beside it;
// the port-24 work directory lands below it.
class BuildFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_symlink(TARN_BIN_DIR "/tarn_cmd", dir / "tarn_cmd");
        WriteFile(dir / "Setting.json", R"({"Setting": {"Level": "4"}})");
        // The order matters because the tests index the unpacked files: 0 is fdl, 1 boot, 2 system
        // and 3 userdata. The fdl entry is given no partition id. Fill bytes and lengths differ
        // between boot, system and new.img, so swapped data or a stale length shows up.
        MakePackage(dir.Path(), dir / "in.pkg",
                    {{"fdl", "DL", "fdl.bin", "downloader"},
                     {"boot", "CODE", "boot.img", std::string(2048, 'o'), "boot"},
                     {"system", "CODE", "system.img", std::string(4096, 's'), "system"},
                     {"userdata", "CODE", "userdata.img", "user", "userdata"}});
        WriteFile(dir / "new.img", std::string(3000, 'N'));
    }

    TestSupport::ProcessResult Cmd(std::vector<std::string> args) {
        // The link path goes in front as the program's own name, while Spawn gets the real binary
        // separately. The vector is a copy, so the caller's arguments stay unchanged.
        args.insert(args.begin(), (dir / "tarn_cmd").string());
        return TestSupport::Spawn(TARN_BIN_DIR "/tarn_cmd", args, dir.Path());
    }

    // Each call needs its own output folder, or a second unpack would mix with the first. The
    // check is non-fatal because gtest's ASSERT macros need a function returning void; after a
    // failure the caller still receives info as Unpack left it.
    BuildPkg::PkgInfo Read(const fs::path& pkg, const std::string& out) {
        BuildPkg::PkgInfo info;
        Errors::Failure error = BuildPkg::Unpacker().Unpack(pkg, info, dir / out, StationsIn(dir.Path()));
        EXPECT_FALSE(error) << error.Message();
        return info;
    }

    TempDir dir;
};

TEST_F(BuildFlowTest, ReplacesOneImageAndKeepsTheOthersByteForByte) {
    auto run = Cmd({"--build", "--pkg=in.pkg", "--partid=boot", "--img=new.img", "--newpkg=out.pkg"});
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_NE(run.out.find("Build Success: out.pkg"), std::string::npos) << run.out;

    const BuildPkg::PkgInfo before = Read(dir / "in.pkg", "before");
    const BuildPkg::PkgInfo after = Read(dir / "out.pkg", "after");
    // Fatal, because the lines below index both lists with the same positions.
    ASSERT_EQ(after.files.size(), before.files.size());
    EXPECT_EQ(after.project, "demo");
    // The replaced member takes the file name of the new image, new.img, and not the boot.img it
    // had before.
    EXPECT_EQ(after.files[1].file, (dir / "after" / "new.img").string());
    EXPECT_EQ(ReadFile(after.files[1].file), std::string(3000, 'N'));
    EXPECT_EQ(after.files[1].code_size, 3000u);
    // Index 1 is left out as the replaced image. Just the file names are compared, since the two
    // packages were unpacked into different folders.
    for (size_t i : {0, 2, 3}) {
        SCOPED_TRACE(before.files[i].id);
        EXPECT_EQ(ReadFile(after.files[i].file), ReadFile(before.files[i].file));
        EXPECT_EQ(fs::path(after.files[i].file).filename(), fs::path(before.files[i].file).filename());
    }
    EXPECT_FALSE(fs::exists(dir / "COMS" / "COM_24" / "tmp")) << "tarn_cmd exits through TARN_API_Exit";
}

TEST_F(BuildFlowTest, UncheckedPartitionsAndTheDefaultOutput) {
    // Without --newpkg the result goes to temp.pkg in the port's work directory, and without
    // --port that is COM_24.
    auto run = Cmd({"--build", "--pkg=in.pkg", "--unusedpart=system,userdata", "--partid=boot", "--img=new.img"});
    EXPECT_NE(run.out.find("Build Success: "), std::string::npos) << run.out;
    const fs::path temp = dir / "COMS" / "COM_24" / "temp.pkg";
    ASSERT_TRUE(fs::exists(temp));
    const BuildPkg::PkgInfo built = Read(temp, "built");
    // Partitions listed in --unusedpart come out with select 0 and the unlisted boot keeps 1, yet
    // the deselected entries stay in the package at their old positions.
    EXPECT_EQ(built.files[1].select, 1);
    EXPECT_EQ(ReadFile(built.files[1].file), std::string(2048, 'o')) << "with --unusedpart the image is not replaced";
    EXPECT_EQ(built.files[2].select, 0);
    EXPECT_EQ(built.files[3].select, 0);

    // An id the package does not have fails the whole build. The failure line still names the
    // requested output, so the file's absence is checked separately.
    run = Cmd({"--build", "--pkg=in.pkg", "--unusedpart=nothing", "--newpkg=x.pkg", "--port=3"});
    EXPECT_NE(run.out.find("TARN_API_BuildPkg() failed! \n[REASON] TARN_API_BuildPkg: Not found the part id: nothing\n"
                           "Build Failure: x.pkg"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(fs::exists(dir / "x.pkg"));
}

// With a trust store beside Setting.json both flows refuse an unsigned
// package before anything else; a signed one builds, and what the build
// writes is unsigned until it is signed.
TEST_F(BuildFlowTest, WithATrustStoreOnlySignedPackagesLoad) {
    TestSupport::SigningKeys keys(dir.Path());
    keys.Make("release");
    // Creating this folder is what turns the signature check on: the other tests load the same
    // unsigned in.pkg without it. The public key alone is copied in.
    fs::create_directory(dir / "trusted_keys");
    fs::copy_file(keys.Public("release"), dir / "trusted_keys" / "release.pem");
    const std::string refused = "[TARN_API_LoadPkg] package refused, no signature file";

    auto build = Cmd({"--build", "--pkg=in.pkg", "--partid=boot", "--img=new.img", "--newpkg=out.pkg"});
    EXPECT_NE(build.out.find(refused), std::string::npos) << build.out;
    EXPECT_NE(build.out.find("Build Failure: out.pkg"), std::string::npos) << build.out;
    EXPECT_FALSE(fs::exists(dir / "out.pkg"));
    // Leaving out --build selects the download flow, which has to stop at the same load step.
    auto download = Cmd({"--pkg=in.pkg", "--port=5"});
    EXPECT_NE(download.out.find(refused), std::string::npos) << download.out;
    EXPECT_NE(download.out.find("TARN_API_LoadPkg() failed!"), std::string::npos) << download.out;

    // From here on the same in.pkg is accepted, so the signature is the one thing that changed
    // between the refused build and this one.
    keys.Sign("release", dir / "in.pkg");
    build = Cmd({"--build", "--pkg=in.pkg", "--partid=boot", "--img=new.img", "--newpkg=out.pkg"});
    EXPECT_NE(build.out.find("[TARN_API_LoadPkg] package signed by " + keys.Id("release")), std::string::npos)
        << build.out;
    EXPECT_NE(build.out.find("Build Success: out.pkg\nThe new package is unsigned"), std::string::npos) << build.out;
    // The output of a signed package does not inherit its signature, so feeding out.pkg back in is
    // refused like any unsigned file.
    build = Cmd({"--build", "--pkg=out.pkg", "--unusedpart=system", "--newpkg=again.pkg"});
    EXPECT_NE(build.out.find(refused), std::string::npos) << build.out;
}

// An image the new package cannot carry fails the build with the reason in
// the log, and no package is written.
TEST_F(BuildFlowTest, ImagesThatCannotBeTheMembersDataFailTheBuild) {
    // A directory and an empty file cover two different refusals: the first is not a regular file,
    // the second is one but holds no bytes.
    fs::create_directory(dir / "images");
    WriteFile(dir / "empty.img", "");
    // Each case adds its args to a common build command, and logged is the text expected after
    // "[error] " in the log file.
    const struct {
        std::vector<std::string> args;
        std::string logged;
    } cases[] = {
        {{"--partid=boot", "--img=/nonexistent/img.bin"}, "[ReplaceImage] Can't open image:/nonexistent/img.bin"},
        {{"--partid=boot", "--img=/dev/null"}, "[ReplaceImage] image is not a regular file:/dev/null"},
        {{"--partid=boot", "--img=images"}, "[ReplaceImage] image is not a regular file:images"},
        {{"--partid=boot", "--img=empty.img"}, "[ReplaceImage] image is empty:empty.img"},
        {{}, "Not found the part id: \n"},  // "fdl" has an empty partition id
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--build", "--pkg=in.pkg", "--newpkg=out.pkg"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.logged);
        auto run = Cmd(args);
        // The console reason is the logged text up to its first newline. The image cases have
        // none, so find gives npos and substr keeps the whole text. The last case becomes "Not
        // found the part id: " with its trailing space, and the newline is added back in the
        // expected output.
        const std::string reason = c.logged.substr(0, c.logged.find('\n'));
        EXPECT_NE(run.out.find("TARN_API_BuildPkg() failed! \n[REASON] TARN_API_BuildPkg: " + reason +
                               "\nBuild Failure: out.pkg"),
                  std::string::npos)
            << run.out;
        // Checked in every round, because all cases share the output name and a package left by
        // one would go unnoticed in the next.
        EXPECT_FALSE(fs::exists(dir / "out.pkg"));
        const std::string log = ReadFile(dir / "COMS" / "COM_24" / "applogs" / "applogs.txt");
        // The full text is searched here, newline included, so the last case proves that the
        // logged id is really empty. The texts differ between cases, so an entry from an earlier
        // round cannot satisfy a later one.
        EXPECT_NE(log.find("[error] " + c.logged), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace PackageTest
