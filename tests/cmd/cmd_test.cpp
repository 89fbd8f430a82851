// SPDX-License-Identifier: Apache-2.0
// tarn_cmd run as a program: parsing, help and version, the flows as far as
// the library carries them today, printed lines and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/spawn.h"
#include "common/temp_dir.h"

namespace fs = std::filesystem;
using TestSupport::Spawn;
using TestSupport::WriteFile;

namespace {

const char kHelp[] =
    "usage: tarn_cmd.exe --pkg = string  ... \n"
    "options: \n"
    "--pkg       package file\n"
    "--port      port number\n"
    "--build     Build New PKG\n"
    "--img       ImagePath\n"
    "--partid    Partition ID\n"
    "--newpkg    New PKG Path\n"
    "--dev       device typr\n"
    "--reboot    reset after download\n"
    "--version   get tool version\n"
    "--help      print help information\n"
    "--unusedpart   uncheck part when build pkg\n"
    "--dump      dump file\n"
    "--verify    read every partition back after writing it and compare\n"
    "--records   job records: SQLite file or postgresql://user:password@host/db\n"
    "--station   station name in the records (default: host name)\n"
    "--identity  identity layout of each device (default: identity.json beside the program)\n";

// The described version text, then the project's release.
const std::string kVersion = std::string("1.2.001\ntarn_cmd (tarn) ") + TARN_VERSION + "\n";

const char kLoggerLines[] =
    "Init loggers container, Init capability is 0, Size 0\n"
    "Rotating file sink \n"
    "Loggers container, Capability is 1, Size 1\n";

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A program directory holding a link to tarn_cmd, a package file and
// (optionally) the settings beside it.
class CmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_symlink(TARN_BIN_DIR "/tarn_cmd", Dir() + "/tarn_cmd");
        WriteFile(Dir() + "/p.pkg", "not a package yet");
    }
    std::string Dir() const { return _dir.Path().string(); }
    std::string Program() const { return Dir() + "/tarn_cmd"; }
    void WriteSettings(const std::string& text) const { WriteFile(Dir() + "/Setting.json", text); }

    TestSupport::ProcessResult Run(std::vector<std::string> args) const {
        args.insert(args.begin(), Program());
        return Spawn(TARN_BIN_DIR "/tarn_cmd", args, Dir());
    }

private:
    TestSupport::TempDir _dir;
};

TEST_F(CmdTest, ParsingOutcomes) {
    struct Case {
        std::vector<std::string> args;
        std::string out;  // "{exe}" stands for the program path
        int exit_code;
        std::string err = "";
    };
    const std::string too_long = "--pkg=" + std::string(254, 'a');  // 260 characters
    const Case cases[] = {
        {{}, " Command parameter too few: 1\n", 255},
        {{"--help"}, kHelp, 255},
        {{"--version"}, kVersion, 255},
        {{"--pkg=p.pkg", "--port=7", "--help", "--version"}, std::string(kHelp) + kVersion, 255},
        {{"--pkg="}, "--pkg= parameter no value! \n", 255},
        {{"--pkg=", "--help"}, "--pkg= parameter no value! \n", 255},
        {{"--port=abc"}, "--port=abc parameter is not a port number! \n", 255},
        {{"--port=99999999999"}, "--port=99999999999 parameter is not a port number! \n", 255},
        {{too_long}, too_long + " parameter len too long : 260\n", 255},
        // Arguments without an option are ignored, each named on standard error.
        {{"pkg=p.pkg", "-port=7"},
         "",
         255,
         "warning: no option in argument \"pkg=p.pkg\", ignored\n"
         "warning: no option in argument \"-port=7\", ignored\n"},
        {{"--pkg=missing.pkg", "--prot=7"},
         " Exe dir is : {exe}\nDoesn't exist the file: missing.pkg\nDoadLoad Failure: missing.pkg\n",
         0,
         "warning: no option in argument \"--prot=7\", ignored\n"},
        {{"--pkg=missing.pkg"},
         " Exe dir is : {exe}\nDoesn't exist the file: missing.pkg\nDoadLoad Failure: missing.pkg\n",
         0},
        {{"--build", "--pkg=missing.pkg", "--newpkg=out.pkg"},
         " Exe dir is : {exe}\nDoesn't exist the file: missing.pkg\n\nBuild Failure: out.pkg\n",
         0},
    };
    for (const Case& c : cases) {
        std::string expected = c.out;
        ReplaceAll(expected, "{exe}", Program());
        TestSupport::ProcessResult result = Run(c.args);
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(result.out, expected) << label;
        EXPECT_EQ(result.ExitCode(), c.exit_code) << label;
        EXPECT_EQ(result.err, c.err) << label;
    }
}

// The console says why the settings could not be loaded, in the line the
// library logs before its file log exists.
TEST_F(CmdTest, LoadConfigFailureSaysWhy) {
    const struct {
        const char* settings;  // nullptr: no Setting.json
        std::string reason;
    } cases[] = {
        {nullptr, "[LoadConfig] Failed to open file:"},
        {R"({"Setting": 5})", "[LoadConfig] \"Setting\" is not an object:"},
    };
    for (const auto& c : cases) {
        fs::remove(Dir() + "/Setting.json");
        if (c.settings) WriteSettings(c.settings);
        TestSupport::ProcessResult result = Run({"--pkg=p.pkg", "--port=7"});
        EXPECT_NE(result.out.find("[error] [tarn_api.cpp:"), std::string::npos) << result.out;
        // The failure line is followed by the library's whole account of it.
        EXPECT_NE(result.out.find("] [TARN_API_LoadConfig] " + c.reason + Dir() +
                                  "/Setting.json\nTARN_API_LoadConfig() failed! \n[REASON] TARN_API_LoadConfig: " +
                                  c.reason + Dir() + "/Setting.json\nDoadLoad Failure: p.pkg\n"),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(result.ExitCode(), 0);
    }
}

TEST_F(CmdTest, DownloadRunsOnThePortFoundInsideAnArgument) {
    WriteSettings(R"({"Setting": {"Level": "4"}})");
    TestSupport::ProcessResult result = Run({"x--port=5y", "--pkg=p.pkg"});
    EXPECT_EQ(result.out, " Exe dir is : " + Program() + "\n" + kLoggerLines +
                              "[TARN_API_LoadPkg] [Unpack() Error] not find  PacHead_t\n"
                              "TARN_API_LoadPkg() failed! \n"
                              "[REASON] TARN_API_LoadPkg: load package: [Unpack() Error] not find  PacHead_t\n"
                              "DoadLoad Failure: p.pkg\n");
    EXPECT_EQ(result.ExitCode(), 0);
    // The log of port 5 is complete when the process has ended.
    EXPECT_NE(TestSupport::ReadFile(Dir() + "/COMS/COM_5/applogs/applogs.txt").find("[info] [Main] Start!"),
              std::string::npos);
}

// A package that cannot even be unpacked (its folder cannot be made) is
// refused with the system's reason on the console, at any log level.
TEST_F(CmdTest, PackageLoadFailureSaysWhy) {
    WriteSettings(R"({"Setting": {"Level": "0"}})");
    fs::create_directories(Dir() + "/COMS/COM_7");
    WriteFile(Dir() + "/COMS/COM_7/tmp", "a file where the unpack folder belongs");
    TestSupport::ProcessResult result = Run({"--pkg=p.pkg", "--port=7"});
    const std::string line = "[TARN_API_LoadPkg] filesystem error: ";
    const size_t at = result.out.find(line);
    ASSERT_NE(at, std::string::npos) << result.out;
    const std::string reason = result.out.substr(at, result.out.find('\n', at) - at);
    EXPECT_NE(reason.find(Dir() + "/COMS/COM_7/tmp"), std::string::npos) << reason;
    EXPECT_NE(result.out.find("TARN_API_LoadPkg() failed! \n[REASON] TARN_API_LoadPkg: " + reason.substr(19) +
                              "\nDoadLoad Failure: p.pkg\n"),
              std::string::npos)
        << result.out;
}

TEST_F(CmdTest, PortDefaultsTo24) {
    WriteSettings(R"({"Setting": {}})");
    EXPECT_EQ(Run({"--pkg=p.pkg"}).ExitCode(), 0);
    EXPECT_TRUE(fs::exists(Dir() + "/COMS/COM_24/applogs/applogs.txt"));
}

TEST_F(CmdTest, BuildFlowReportsTheFailingCall) {
    WriteSettings(R"({"Setting": {}})");
    TestSupport::ProcessResult result = Run({"--build", "--pkg=p.pkg", "--newpkg=out.pkg", "--unusedpart=a,b"});
    EXPECT_EQ(result.out, " Exe dir is : " + Program() + "\n" + kLoggerLines +
                              "[TARN_API_LoadPkg] [Unpack() Error] not find  PacHead_t\n"
                              "TARN_API_LoadPkg() failed! \n"
                              "[REASON] TARN_API_LoadPkg: load package: [Unpack() Error] not find  PacHead_t\n"
                              "\nBuild Failure: out.pkg\n");
    EXPECT_EQ(result.ExitCode(), 0);
}

TEST_F(CmdTest, SettingThatIsNotANumberFailsTheFlowNotTheProcess) {
    WriteSettings(R"({"Setting": {"Level": "four"}})");
    TestSupport::ProcessResult result = Run({"--pkg=p.pkg"});
    EXPECT_NE(result.out.find("TARN_API_LoadConfig() failed! \n[REASON] TARN_API_LoadConfig: " + Dir() +
                              "/Setting.json: invalid stoi argument\nDoadLoad Failure: p.pkg\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("invalid stoi argument"), std::string::npos);  // logged on the console
    EXPECT_EQ(result.ExitCode(), 0);
}

TEST_F(CmdTest, ProgramPathMustExist) {
    TestSupport::ProcessResult result =
        Spawn(TARN_BIN_DIR "/tarn_cmd", {"/no/such/dir/tarn_cmd", "--pkg=p.pkg"}, Dir());
    EXPECT_EQ(result.out, " Exe dir is : /no/such/dir/tarn_cmd\n Exe dir : /no/such/dir/tarn_cmddoes not exist! \n");
    EXPECT_EQ(result.ExitCode(), 255);
}

TEST_F(CmdTest, BareProgramNameResolvesToTheExecutable) {
    TestSupport::ProcessResult result = Spawn(TARN_BIN_DIR "/tarn_cmd", {"tarn_cmd", "--pkg=missing.pkg"}, Dir());
    const std::string real = fs::canonical(TARN_BIN_DIR "/tarn_cmd").string();
    EXPECT_EQ(result.out.rfind(" Exe dir is : " + real + "\n", 0), 0u) << result.out;
    EXPECT_EQ(result.ExitCode(), 0);
}

}  // namespace
