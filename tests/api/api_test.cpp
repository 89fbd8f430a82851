// SPDX-License-Identifier: Apache-2.0
// The exports as a caller uses them: settings and logger set-up, error
// texts, the JSON replies and the guard around them. Each case runs in a
// fresh process (the settings and the loggers are process-wide).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/api_state.h"
#include "common/file_contents.h"
#include "common/log_capture.h"
#include "common/spawn.h"
#include "common/temp_dir.h"
#include "os_wrapper/serial/serial.h"
#include "setting/burn_setting.h"
#include "tarn_api.h"

namespace fs = std::filesystem;

namespace {

// A program directory with its Setting.json; the current directory too, so
// that crash records land there.
class ApiTest : public ::testing::Test {
protected:
    // Makes the temporary directory current before each test body, so relative paths and whatever
    // the library writes beside them stay inside it.
    void SetUp() override { fs::current_path(Dir()); }
    std::string Dir() const { return _dir.Path().string(); }
    // Only the directory part matters to most tests: no file exists under this name unless a test
    // makes one.
    std::string Program() const { return Dir() + "/tarn_cmd"; }
    void WriteSettings(const std::string& text) const { TestSupport::WriteFile(Dir() + "/Setting.json", text); }
    // Reads the log of one port. Tests that look for lines, or for their absence, call
    // TARN_API_Exit first, as the log may still be buffered.
    std::string Log(int port) const {
        return TestSupport::ReadFile(Dir() + "/COMS/COM_" + std::to_string(port) + "/applogs/applogs.txt");
    }

private:
    TestSupport::TempDir _dir;
};

// The library owns the reply, so it is copied before the release. A reply that was never set shows
// up as "(null)" and cannot pass for an empty one.
std::string TransformReply(const char* request) {
    char* reply = nullptr;
    TARN_API_TRANSFORM_ERROR(request, &reply);
    std::string text = reply ? reply : "(null)";
    TARN_API_MESSAGE_RELEASE(reply);
    return text;
}

// Builds the exact bytes expected, with fixed key order and no spaces. Nothing is escaped, so the
// arguments must not contain quotes or backslashes.
std::string Popup(const char* code, const char* style, const char* message) {
    return std::string("{\"error_code\":\"") + code + "\",\"error_popup_style\":\"" + style +
           "\",\"error_popup_message\":\"" + message + "\"}";
}

TEST_F(ApiTest, LoadConfigSetsUpThePortsWorkDirectoryAndLog) {
    WriteSettings(R"({"Setting": {"Level": "4", "AutoDL": "1"}})");
    ASSERT_TRUE(TARN_API_LoadConfig(Program().c_str(), 7));
    const std::string work_dir = Dir() + "/COMS/COM_7";
    // The settings and the controller each keep a work directory, and both have to follow the
    // port.
    EXPECT_EQ(Api::TheController().Settings().WorkDir(), work_dir);
    EXPECT_EQ(Api::TheController().WorkDir(), fs::path(work_dir));
    EXPECT_EQ(Api::TheController().Settings().Get().autoDL, 1);

    // Level 4 lets info through and holds debug back. The line has to be missing from the log
    // while "Start!" is there, which shows that the log was written at all.
    SPDLOG_DEBUG("dropped below info");
    ASSERT_TRUE(TARN_API_Exit());  // writes out what the log still buffers
    const std::string log = Log(7);
    EXPECT_NE(log.find("][main]["), std::string::npos) << log;
    EXPECT_NE(log.find("[info] [Main] Start!\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
}

TEST_F(ApiTest, PortMapIsReadBesideTheSettings) {
    // The settings live in a directory other than the current one.
    const fs::path config = fs::path(Dir()) / "station";
    // The port map belongs in ports.d next to Setting.json. The current directory has no such
    // folder, so a lookup there would not find COM5.
    fs::create_directories(config / "ports.d");
    TestSupport::WriteFile(config / "Setting.json", R"({"Setting": {}})");
    TestSupport::WriteFile(config / "ports.d" / "COM5.json", R"({"name": "COM5", "path": "/dev/null"})");
    ASSERT_TRUE(TARN_API_LoadConfig((config / "tarn_cmd").c_str(), 5));
    std::string path;
    ASSERT_TRUE(OSWrapper::Serials::FindPortPath("COM5", path));
    EXPECT_EQ(path, "/dev/null");
}

// The port number goes into the directory name as it is printed, so -3 gives COM_-3.
TEST_F(ApiTest, NegativePortNamesItsDirectoryWithTheSign) {
    WriteSettings(R"({"Setting": {}})");
    ASSERT_TRUE(TARN_API_LoadConfig(Program().c_str(), -3));
    EXPECT_TRUE(fs::exists(Dir() + "/COMS/COM_-3/applogs/applogs.txt"));
}

TEST_F(ApiTest, LevelZeroWritesNoLog) {
    WriteSettings(R"({"Setting": {"Level": "0"}})");
    ASSERT_TRUE(TARN_API_LoadConfig(Program().c_str(), 2));
    SPDLOG_CRITICAL("not even this");
    // Flushes first, so an empty log means that nothing was logged and not that a line is still
    // waiting in a buffer.
    TARN_API_Exit();
    EXPECT_EQ(Log(2), "");
}

TEST_F(ApiTest, LoadConfigFailuresAnswerFalseAndAreLogged) {
    struct Case {
        const char* settings;  // nullptr: no Setting.json
        std::string logged;    // part of the error line, when one is expected
    };
    // The cases go from no file and broken JSON to values that parse but are refused: text that is
    // no number, a number too large for int, and sizes or counts outside the logger's limits.
    // Where logged is empty, only the false result is checked.
    const Case cases[] = {
        {nullptr, ""},
        {"{", ""},
        {R"({"Setting": {"Level": "four"}})",
         "[error] [TARN_API_LoadConfig] " + Dir() + "/Setting.json: invalid stoi argument"},
        {R"({"Setting": {"LogFileNum": "99999999999"}})", "stoi argument out of range"},
        {R"({"Setting": {"LogFileSize": "0"}})",
         "[error] [CreateFileLogger] rotating sink constructor: max_size arg cannot be zero"},
        {R"({"Setting": {"LogFileSize": "4096"}})", "log file size out of range (1..2047 MiB): 4096"},
        {R"({"Setting": {"LogFileSize": "1", "LogFileNum": "-1"}})", "max_files arg cannot exceed 200000"},
    };
    for (const Case& c : cases) {
        // Removes the previous case's file, so that a case with null settings really runs without
        // one.
        fs::remove(Dir() + "/Setting.json");
        if (c.settings) WriteSettings(c.settings);
        // A new capture for each case, so a line logged by an earlier one cannot satisfy this
        // check.
        TestSupport::LogCapture log;
        EXPECT_FALSE(TARN_API_LoadConfig(Program().c_str(), 7)) << (c.settings ? c.settings : "(none)");
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
    }
}

TEST_F(ApiTest, BareFileNameMeansTheCurrentDirectory) {
    WriteSettings(R"({"Setting": {"AutoDL": "1"}})");
    // A name without a directory is taken as "./", which finds the file only because SetUp changed
    // the current directory.
    ASSERT_TRUE(TARN_API_LoadConfig("tarn_cmd", 3));
    EXPECT_EQ(Api::TheController().Settings().SettingPath(), "./Setting.json");
    EXPECT_EQ(Api::TheController().Settings().Get().autoDL, 1);
    EXPECT_TRUE(fs::exists(Dir() + "/COMS/COM_3/applogs/applogs.txt"));
}

// A second process given the same port is refused while the first one
// works there, with the reason on its console; another port is free.
TEST_F(ApiTest, SecondProcessOnTheSamePortIsRefused) {
    WriteSettings(R"({"Setting": {"Level": "4"}})");
    ASSERT_TRUE(TARN_API_LoadConfig(Program().c_str(), 7));
    fs::create_symlink(TARN_BIN_DIR "/tarn_cmd", Program());
    // Runs the real tool against this test's directory and returns its output, so that two
    // processes compete for the work directory.
    auto run = [&](const char* port) {
        return TestSupport::Spawn(TARN_BIN_DIR "/tarn_cmd", {Program(), "--pkg=tarn_cmd", port}, Dir()).out;
    };
    // The test process loaded port 7 and still holds it, which is why the refusal has to name
    // getpid().
    const std::string refused = run("--port=7");
    EXPECT_NE(refused.find("[InitLogger] the work directory is in use by process " + std::to_string(getpid()) + ": " +
                           Dir() + "/COMS/COM_7\nTARN_API_LoadConfig() failed! "),
              std::string::npos)
        << refused;
    // Reaching the LoadPkg failure proves that LoadConfig passed on port 8. No package is needed
    // for that.
    EXPECT_NE(run("--port=8").find("TARN_API_LoadPkg() failed! "), std::string::npos);
    ASSERT_TRUE(TARN_API_LoadConfig(Program().c_str(), 7)) << "the holder may load again";
}

TEST_F(ApiTest, LogDirectoryThatCannotBeMadeFailsTheLoad) {
    WriteSettings(R"({"Setting": {}})");
    // A plain file named COMS stands where the parent directory has to go, so no directory can be
    // created below it.
    TestSupport::WriteFile(Dir() + "/COMS", "a file where the directory should be");
    EXPECT_FALSE(TARN_API_LoadConfig(Program().c_str(), 1));
}

TEST_F(ApiTest, DirectExportsWithoutAPackage) {
    // The controller took the directory the process started in (the build
    // tree) as its work directory, and a failed load leaves an empty unpack
    // directory below it until TARN_API_Exit: keep that in the test's own.
    Api::TheController().SetConfigPath(Program(), "");
    // No burn has run on port 5 in this process, and 266 is the answer for such a port.
    EXPECT_EQ(TARN_API_GetLastError(5), 266);
    EXPECT_FALSE(TARN_API_LoadPkg("/no/such.pkg", ""));
    // Stopping or waiting on a port with no burn counts as success and returns without blocking.
    EXPECT_TRUE(TARN_API_Stop(5));
    EXPECT_TRUE(TARN_API_WaitBurnDone(5));

    // Filled with 'x' so that each byte written shows. With a size of 1 only the terminator fits,
    // and the second byte has to survive.
    char name[4] = {'x', 'x', 'x', 'x'};
    EXPECT_TRUE(TARN_API_GetPrjName(name, 1));
    EXPECT_EQ(name[0], '\0');
    EXPECT_EQ(name[1], 'x');

    TARN_API_SetVerInfo("V1.0-custom");
    char* version = nullptr;
    TARN_API_GetVerInfo(&version);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "V1.0-custom");
    // The version text is handed over to the caller and goes back through the same release call as
    // a JSON reply.
    TARN_API_MESSAGE_RELEASE(version);
    TARN_API_SetInsertVerInfo(1);
    EXPECT_EQ(TARN_API_GetInsertVerInfo(), 1);
}

TEST_F(ApiTest, LastErrorTextOfAFailedLoadFitsAnyBuffer) {
    Api::TheController().SetConfigPath(Program(), "");
    ASSERT_FALSE(TARN_API_LoadPkg("/no/such.pkg", ""));
    char whole[512];
    // The error of a failed package load is kept under port 0. The returned length leaves out the
    // terminator.
    const unsigned length = TARN_API_GetLastErrorText(0, whole, sizeof whole);
    const std::string text = whole;
    ASSERT_EQ(length, text.size());
    // rfind from position 0 is a prefix test: whatever follows the path is left open.
    EXPECT_EQ(text.rfind("TARN_API_LoadPkg: load package: [Unpack() Error] Can't open file:/no/such.pkg", 0), 0u)
        << text;
    // With no error to report, the buffer still gets a terminator, which clears the text of the
    // call before.
    EXPECT_EQ(TARN_API_GetLastErrorText(5, whole, sizeof whole), 0u);  // nothing failed on port 5
    EXPECT_STREQ(whole, "");

    struct Case {
        bool buffer;
        unsigned length;
        std::string written;  // what the buffer holds afterwards, up to its terminator
    };
    // Sizes on both sides of each limit: no buffer, no room, terminator only, a cut text, one byte
    // short, and an exact fit. A length of 5 leaves room for 4 characters and the terminator.
    const Case cases[] = {
        {false, 0, ""},        {false, 64, ""},  {true, 0, ""},
        {true, 1, ""},         {true, 5, text.substr(0, 4)},
        {true, length, text.substr(0, length - 1)},
        {true, length + 1, text},
    };
    for (const Case& c : cases) {
        // Eight bytes beyond the text stay inside the string, so a small overrun shows up as a
        // changed '#' and not as stray memory damage.
        std::string buffer(length + 8, '#');
        // The full length is returned even when the text is cut or no buffer is given, so a caller
        // can ask for the size first.
        EXPECT_EQ(TARN_API_GetLastErrorText(0, c.buffer ? buffer.data() : nullptr, c.length), length) << c.length;
        if (!c.buffer || c.length == 0) {
            EXPECT_EQ(buffer, std::string(length + 8, '#')) << c.length;
            continue;
        }
        EXPECT_STREQ(buffer.c_str(), c.written.c_str()) << c.length;
        // Compares everything from the stated size on. For the exact fit, length + 1, that is the
        // last 7 bytes.
        EXPECT_EQ(buffer.substr(c.length), std::string(length + 8 - c.length, '#')) << c.length;  // nothing beyond
    }
}

TEST(ApiPlain, TransformErrorPopups) {
    struct Case {
        const char* request;
        std::string reply;
    };
    const std::string invalid = R"({"Error":"Invalid error_value: can't be parsed! "})";
    // Keys match in either case, but values must be strings: the number 7 is refused. The error
    // value is read as unsigned, so "-1" comes back as Unknown4294967295. A code without a name of
    // its own gets style 0 and an empty message.
    const Case cases[] = {
        {R"({"port_value": "7", "error_value": "177"})", Popup("PTABLE NOT MATCH", "2", "Msg_Popup_02")},
        {R"({"port_value": "7", "error_value": "270"})", Popup("CHECK STATION ERROR", "3", "Msg_Popup_03")},
        {R"({"Port_Value": "7", "ERROR_VALUE": "271"})", Popup("WRITE AT ERROR", "1", "Msg_Popup_04")},
        {R"({"port_value": "7", "error_value": "260"})", Popup("PORT OPEN ERROR", "1", "Msg_Popup_05")},
        {R"({"port_value": "7", "error_value": "263"})", Popup("TIMEOUT", "0", "")},
        {R"({"port_value": "7", "error_value": "999"})", Popup("Unknown999", "0", "")},
        {R"({"port_value": "7", "error_value": "-1"})", Popup("Unknown4294967295", "0", "")},
        {nullptr, invalid},
        {"not json", invalid},
        {R"({"port_value": "7"})", invalid},
        {R"({"port_value": 7, "error_value": "263"})", invalid},
    };
    for (const Case& c : cases) EXPECT_EQ(TransformReply(c.request), c.reply) << (c.request ? c.request : "(null)");
}

// The order of the requests is the test. Port 3 is put in state 20, and a request for port 4 must
// not use that up. The first 271 on port 3 then gets the special popup and moves the state to 22,
// after which the same request gets the ordinary one.
TEST(ApiPlain, BegunCalibrationBackupIsAnnouncedOncePerPort) {
    Api::TheController().GetMsgProcess().SetPortState(3, 20);
    EXPECT_EQ(TransformReply(R"({"port_value": "4", "error_value": "271"})"),
              Popup("WRITE AT ERROR", "1", "Msg_Popup_04"));
    EXPECT_EQ(TransformReply(R"({"port_value": "3", "error_value": "271"})"),
              Popup("WRITE AT ERROR", "2", "Msg_Popup_01"));
    EXPECT_EQ(Api::TheController().GetMsgProcess().GetPortState(3), 22u);
    EXPECT_EQ(TransformReply(R"({"port_value": "3", "error_value": "271"})"),
              Popup("WRITE AT ERROR", "1", "Msg_Popup_04"));
}

// A port value that is not a number is a bad request, answered as one: the
// reply is set and no crash record is written.
TEST_F(ApiTest, PortValueThatIsNotANumberIsRefusedNotCaught) {
    WriteSettings(R"({"Setting": {"Level": "4"}})");
    ASSERT_TRUE(TARN_API_LoadConfig(Program().c_str(), 7));
    char sentinel[] = "untouched";
    // reply starts at a local array, so an export that never sets it is noticed. The ASSERT_NE
    // below has to stop the test in that case, or the array would be passed to the release call.
    char* reply = sentinel;
    TARN_API_TRANSFORM_ERROR(R"({"port_value": "COM7", "error_value": "263"})", &reply);
    ASSERT_NE(reply, sentinel);
    EXPECT_STREQ(reply, R"({"Error":"Invalid error_value: can't be parsed! "})");
    TARN_API_MESSAGE_RELEASE(reply);
    TARN_API_Exit();
    // A caught exception would leave its record under the current directory, which SetUp made the
    // test's own.
    EXPECT_FALSE(fs::exists(Dir() + "/dump"));
    EXPECT_EQ(Log(7).find("An exception occurred"), std::string::npos) << Log(7);
}

}  // namespace
