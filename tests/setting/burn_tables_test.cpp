// The fixed tables: time-outs, retries, packet lengths and action lists,
// with the settings that some of them follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "setting/burn_setting.h"

namespace {

using Actions = std::vector<std::string>;

// Checks the lookups that give each step its time-out, retry count, packet length and list of
// actions. The tests share one settings object, BURNSETTING, and what one sets stays for the next.
// The packet length test begins by expecting the default MdlSize, so nothing may set that value
// before it.
TEST(BurnTables, TimeOutsAreLoggedAtCritical) {
    struct Case {
        const char* key;
        int32_t timeout;
    };
    // Names are matched with their case: "handshakerom" gets 1000, like the empty name, and not
    // the 8 of "HandshakeROM".
    const Case cases[] = {{"HandshakeROM", 8},    {"handshakerom", 1000}, {"HandshakeMDL", 30000}, {"Connect", 3000},
                          {"ChangeBaud", 1000},   {"Erase", 60000},       {"MidstBackup", 60000},  {"Reset", 0},
                          {"LaunchPatch", 10000}, {"LaunchMDL", 10000},   {"Sysoff", 1000},        {"", 1000}};
    for (const Case& c : cases) {
        // A new capture for each row, so that its text is the single line of this call.
        TestSupport::LogCapture log;
        EXPECT_EQ(BURNSETTING.GetTimeOut(c.key), c.timeout) << c.key;
        EXPECT_EQ(log.Text(), "[critical] key=" + std::string(c.key) + ",timeout=" + std::to_string(c.timeout) + "\n");
    }
}

TEST(BurnTables, RetriesAreUnlimitedOnlyForInit) {
    // One capture spans the three calls, so the order of the lines is checked as well.
    TestSupport::LogCapture log;
    EXPECT_EQ(BURNSETTING.GetRetryTimes("INIT"), 0);
    EXPECT_EQ(BURNSETTING.GetRetryTimes("init"), 3);
    EXPECT_EQ(BURNSETTING.GetRetryTimes("DL"), 3);
    EXPECT_EQ(log.Text(),
              "[critical] key=INIT,retryTime=0\n[critical] key=init,retryTime=3\n"
              "[critical] key=DL,retryTime=3\n");
}

TEST(BurnTables, PacketLengthsFollowTheSettingsAtTheTimeOfTheCall) {
    Setting::BurnSetting& settings = BURNSETTING;
    EXPECT_EQ(settings.GetMaxPkgLen("DL"), 0u);  // "MdlSize" defaults to 0
    settings.SetConfigValue("MdlSize", 2048);
    settings.SetConfigValue("CodeSize", 4096);
    struct Case {
        const char* type;
        uint32_t length;
    };
    // DL follows MdlSize, while CODE, FS and DUMPFLASH follow CodeSize. PATCH and MDL have fixed
    // lengths, and the lower-case "code" gets 256, as INIT does.
    const Case cases[] = {{"PATCH", 70}, {"MDL", 50},         {"DL", 2048},  {"CODE", 4096},
                          {"FS", 4096},  {"DUMPFLASH", 4096}, {"INIT", 256}, {"code", 256}};
    for (const Case& c : cases) EXPECT_EQ(settings.GetMaxPkgLen(c.type), c.length) << c.type;
}

TEST(BurnTables, ActionListsReplaceWhatTheListHeld) {
    Setting::BurnSetting& settings = BURNSETTING;
    struct Case {
        const char* type;
        Actions actions;
    };
    const Case cases[] = {
        {"INIT", {"HandshakeROM"}},
        {"PATCH", {"Download32", "LaunchPatch"}},
        {"MDL", {"Download32", "LaunchMDL", "HandshakeMDL"}},
        {"CODE", {"Download64"}},
        {"DUMPFLASH", {"DumpFlash"}},
        {"RESET", {"Reset"}},
        {"SYSOFF", {"Sysoff"}},
        {"ERASE", {"Erase"}},
        {"DL",
         {"Download32", "LaunchMDL", "HandshakeMDL", "ReadUID", "CheckPtable", "ChangeBaud", "DumpFlash",
          "UpdatePtable"}},
        {"EIP", {"Download32"}},
        {"FS", {"DownloadFS"}},
        {"ERASEPART", {"ErasePart"}},
        {"code", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // Five old entries are more than most lists hold, so a leftover tail would show. An
        // unknown type must leave the list empty and return 0.
        Actions actions = {"a", "b", "c", "d", "e"};
        EXPECT_EQ(settings.GetActionList(c.type, actions), c.actions.size()) << c.type;
        EXPECT_EQ(actions, c.actions) << c.type;
    }
}

TEST(BurnTables, MdlChangesBaudOnlyWhenTheSettingIsOne) {
    Setting::BurnSetting& settings = BURNSETTING;
    const Actions with_baud = {"Download32", "LaunchMDL", "HandshakeMDL", "ChangeBaud"};
    Actions actions;
    settings.SetConfigValue("MdlChangeBaud", 1);
    EXPECT_EQ(settings.GetActionList("MDL", actions), 4u);
    EXPECT_EQ(actions, with_baud);
    // Any nonzero value is not enough: 2 gives the list without ChangeBaud. It also leaves the
    // shared settings in a state where MDL has its three usual actions.
    settings.SetConfigValue("MdlChangeBaud", 2);
    EXPECT_EQ(settings.GetActionList("MDL", actions), 3u);
}

}  // namespace
