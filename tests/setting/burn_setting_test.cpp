// SPDX-License-Identifier: Apache-2.0
// Setting.json and Factory.json: paths, loading (well-formed and not),
// saving, and the typed values. Each case has settings of its own.
#include "setting/burn_setting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/log_capture.h"
#include "common/special_files.h"
#include "common/temp_dir.h"

namespace fs = std::filesystem;
using TestSupport::WriteFile;

namespace {

using Setting::Key;

// Checks how settings pass between memory and the two JSON files, and which paths those files get.
// Most cases use the SettingTest fixture, which points a fresh settings object at a temporary
// directory; they write a file there, load or save, and compare values, messages and file text.
// Value and SetValue reach a number through the member pointer that EntryOf gives for a key, so
// this list holds the keys whose entry is a number. Its order counts too: the round-trip case
// numbers the keys from 1 along it.
const Key kNumericKeys[] = {
    Key::AutoDL,   Key::BackupCali,    Key::OverwriteCaliFile,   Key::Baud,           Key::EraseAll,
    Key::Level,    Key::LogFileSize,   Key::LogFileNum,          Key::ResetAfterBurn, Key::ShowLumoDumpPage,
    Key::ShutDown, Key::UartBurn,      Key::UsbChargeOff,        Key::MdlSize,        Key::CodeSize,
    Key::SaveCali, Key::MdlChangeBaud, Key::InsertCustomVerInfo, Key::UILan};

// For numeric keys only: the entry of a text key has a null number pointer, which must not be
// applied.
int32_t Value(const Setting::BurnSetting& settings, Key key) { return settings.Get().*Setting::EntryOf(key).number; }

// Changes the value through Update, which hands the callback the values to modify.
void SetValue(Setting::BurnSetting& settings, Key key, int32_t value) {
    settings.Update([&](Setting::Values& values) { values.*Setting::EntryOf(key).number = value; });
}

// Settings pointed at a temporary configuration directory, as for port 7.
class SettingTest : public ::testing::Test {
protected:
    // Only the directory part of the program path counts, so no tarn_cmd file has to exist there.
    void SetUp() override { settings.SetConfigPath((_dir / "tarn_cmd").string(), "COMS/COM_7"); }
    // As the settings name them: the program's folder, then "/" and the name.
    std::string SettingFile() const { return _dir.Path().string() + "/Setting.json"; }
    std::string FactoryFile() const { return _dir.Path().string() + "/Factory.json"; }

    Setting::BurnSetting settings;

private:
    // The test framework builds a new fixture object for each case, so no file written by one case
    // is seen by the next.
    TestSupport::TempDir _dir;
};

// Until SetConfigPath is called, the work directory is the current directory itself, with no port
// folder below it.
TEST(BurnSettingFresh, DefaultsAndPathsFromTheCurrentDirectory) {
    Setting::BurnSetting settings;
    for (const Key key : kNumericKeys) {
        // Two defaults are not zero: 50 for LogFileSize and 5 for LogFileNum.
        const int expected = key == Key::LogFileSize ? 50 : key == Key::LogFileNum ? 5 : 0;
        EXPECT_EQ(Value(settings, key), expected) << Setting::EntryOf(key).name;
    }
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(settings.WorkDir(), cwd);
    EXPECT_EQ(settings.SettingPath(), cwd + "/Setting.json");
    EXPECT_EQ(settings.FactoryPath(), cwd + "/Factory.json");
}

// The last component of the first argument is cut off and the second is appended for the work
// directory alone. "/opt/tarn/tarn_cmd" leaves "/opt/tarn", where both JSON files lie, while the
// work directory is "/opt/tarn/COMS/COM_7".
TEST(BurnSettingFresh, ConfigPathTakesTheFilesDirectory) {
    Setting::BurnSetting settings;
    settings.SetConfigPath("/opt/tarn/tarn_cmd", "COMS/COM_7");
    EXPECT_EQ(settings.WorkDir(), "/opt/tarn/COMS/COM_7");
    EXPECT_EQ(settings.SettingPath(), "/opt/tarn/Setting.json");
    EXPECT_EQ(settings.FactoryPath(), "/opt/tarn/Factory.json");

    settings.SetConfigPath("tarn_cmd", "COMS/COM_-3");  // a bare name lies in the current directory
    EXPECT_EQ(settings.WorkDir(), "./COMS/COM_-3");
    EXPECT_EQ(settings.SettingPath(), "./Setting.json");
    EXPECT_EQ(settings.FactoryPath(), "./Factory.json");
}

TEST_F(SettingTest, UnreadableFilesFailAndChangeNothing) {
    struct Case {
        const char* content;  // nullptr: no file at all
        std::string error;
    };
    // An empty file, plain text and an array as root all count as parse failures. The last two
    // rows parse, but their value is not an object; the last one also shows that the lower-case
    // "setting" is found, since a missing one would be no error.
    const Case cases[] = {
        {nullptr, "[LoadConfig] Failed to open file:" + SettingFile()},
        {"", "[LoadConfig] Failed to parse setting.json::" + SettingFile()},
        {"Setting: AutoDL=1", "[LoadConfig] Failed to parse setting.json::" + SettingFile()},
        {R"(["Setting", {"AutoDL": "1"}])", "[LoadConfig] Failed to parse setting.json::" + SettingFile()},
        {R"({"Setting": "AutoDL=1"})", "[LoadConfig] \"Setting\" is not an object:" + SettingFile()},
        {R"({"setting": [{"AutoDL": "1"}]})", "[LoadConfig] \"Setting\" is not an object:" + SettingFile()},
    };
    for (const Case& c : cases) {
        // Removed first, so that the nullptr row really meets no file and no row sees the content
        // of the one before.
        fs::remove(SettingFile());
        if (c.content) WriteFile(SettingFile(), c.content);
        // A Failure that tests true carries an error; one that tests false means success.
        Errors::Failure error = settings.LoadConfig();
        ASSERT_TRUE(error);
        EXPECT_EQ(error.Message(), c.error);
        // A default other than zero is looked at, so that a load which cleared the values before
        // failing would show.
        EXPECT_EQ(Value(settings, Key::LogFileSize), 50);
    }
}

// The two loaders report differently: LoadConfig returns the message, while LoadFactory returns
// false and writes it to the log.
TEST_F(SettingTest, SpecialFilesAreRefusedAtOnce) {
    for (const TestSupport::SpecialFile& special : TestSupport::SpecialFiles()) {
        // Names the kind of file in every failure message of this round.
        SCOPED_TRACE(special.kind);
        special.make(SettingFile());
        special.make(FactoryFile());
        Errors::Failure error = settings.LoadConfig();
        ASSERT_TRUE(error);
        EXPECT_EQ(error.Message(), "[LoadConfig] Not a regular file:" + SettingFile());
        TestSupport::LogCapture log;
        std::vector<std::string> stations;
        EXPECT_FALSE(settings.LoadFactory(stations));
        EXPECT_TRUE(log.Contains("[error] [LoadFactory] Factory.json is not a regular file: " + FactoryFile()))
            << log.Text();
        // Both paths must be free again before the next kind of file is made there.
        fs::remove(SettingFile());
        fs::remove(FactoryFile());
    }
}

TEST_F(SettingTest, ValuesAreReadWithCaseInsensitiveKeysAndStringToIntRules) {
    // Numbers follow std::stoi: leading blanks are skipped, a sign is taken, and reading stops at
    // the first character that is no digit, so "3x" gives 3. Text after the end of the root object
    // does not make the load fail.
    WriteFile(SettingFile(), R"({"setting": {
        "autodl": "1", "Baud": "  921600", "Level": "3x", "LogFileNum": "-2", "MdlSize": "+2048",
        "BurnPortFilter": "XYZ USB", "checkstation": "ST1", "PkgPath": "/p/a.pkg", "CustomVerInfo": " v1 ",
        "InsertCustomVerInfo": "1", "Unknown": "5"}} trailing text is not looked at)");
    ASSERT_FALSE(settings.LoadConfig());
    EXPECT_EQ(Value(settings, Key::AutoDL), 1);
    EXPECT_EQ(Value(settings, Key::Baud), 921600);
    EXPECT_EQ(Value(settings, Key::Level), 3);
    EXPECT_EQ(Value(settings, Key::LogFileNum), -2);
    EXPECT_EQ(Value(settings, Key::MdlSize), 2048);
    EXPECT_EQ(settings.Get().burnPortFilter, "XYZ USB");
    EXPECT_EQ(settings.Get().checkStation, "ST1");
    EXPECT_EQ(settings.Get().pkgPath, "/p/a.pkg");
    // Text values keep their blanks, unlike the numbers.
    EXPECT_EQ(settings.Get().customVerInfo, " v1 ");
    EXPECT_EQ(Value(settings, Key::InsertCustomVerInfo), 0);  // never read from the file
}

// A missing "Setting" is a success that changes nothing, whereas one of the wrong type is an
// error.
TEST_F(SettingTest, RootWithoutSettingLoadsAndChangesNothing) {
    WriteFile(SettingFile(), R"({"Other": {"AutoDL": "1"}})");
    EXPECT_FALSE(settings.LoadConfig());
    EXPECT_EQ(Value(settings, Key::AutoDL), 0);
}

// One unsuitable value does not end the load. AutoDL, given as the JSON number 1, keeps its 0 and
// is named in a warning, and EraseAll, which comes last, is still read.
TEST_F(SettingTest, NonStringValuesAreLeftUnchangedWithAWarning) {
    WriteFile(SettingFile(), R"({"Setting": {"AutoDL": 1, "Baud": {"v": "2"}, "CheckStation": 3, "EraseAll": "1"}})");
    TestSupport::LogCapture log;
    EXPECT_FALSE(settings.LoadConfig());
    EXPECT_EQ(Value(settings, Key::AutoDL), 0);
    EXPECT_EQ(Value(settings, Key::Baud), 0);
    EXPECT_EQ(settings.Get().checkStation, "");
    EXPECT_EQ(Value(settings, Key::EraseAll), 1);
    EXPECT_TRUE(log.Contains("[warning] [LoadConfig] AutoDL is not a string, value left unchanged"));
    EXPECT_TRUE(log.Contains("[warning] [LoadConfig] CheckStation is not a string, value left unchanged"));
}

// Unlike a value of the wrong JSON type, a string that std::stoi rejects makes LoadConfig throw.
// Keys stored before it keep their new values, so the settings are then partly loaded.
TEST_F(SettingTest, NumberTextThatIsNotANumberThrowsAfterStoringEarlierKeys) {
    struct Case {
        const char* level;
        const char* what;
    };
    // The first has no leading digit; the second is beyond the 2147483647 that a 32-bit int can
    // hold.
    const Case cases[] = {{"x4", "invalid stoi argument"}, {"99999999999", "stoi argument out of range"}};
    for (const Case& c : cases) {
        WriteFile(SettingFile(),
                  std::string(R"({"Setting": {"AutoDL": "7", "Level": ")") + c.level + R"(", "UILan": "2"}})");
        try {
            // The cast discards the result on purpose. The next line is reached only when nothing
            // was thrown, and it fails the test.
            static_cast<void>(settings.LoadConfig());
            ADD_FAILURE() << c.level << " was accepted";
        } catch (const std::invalid_argument& e) {
            // The two exception types are unrelated to each other, so each has its own handler;
            // the text tells which one was due.
            EXPECT_STREQ(e.what(), c.what);
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
        EXPECT_EQ(Value(settings, Key::AutoDL), 7);  // visited before "Level"
        EXPECT_EQ(Value(settings, Key::UILan), 0);   // after it: not visited
    }
}

// Three values differ from their defaults, to show that a negative number, a text and
// InsertCustomVerInfo are written as well.
TEST_F(SettingTest, SaveWritesEveryKeyAsTextInItsOrder) {
    SetValue(settings, Key::InsertCustomVerInfo, 1);
    SetValue(settings, Key::Level, -1);
    settings.Update([](Setting::Values& values) { values.customVerInfo = "V2"; });
    ASSERT_FALSE(settings.SaveConfig());
    // The comparison is exact, down to the tabs and the missing line end after the last brace.
    // Numbers stand in quotes because a load takes strings only. A new key or a changed order has
    // to be entered here too.
    const std::string expected =
        "{\n\t\"Setting\":\t{\n"
        "\t\t\"AutoDL\":\t\"0\",\n\t\t\"BackupCali\":\t\"0\",\n\t\t\"Baud\":\t\"0\",\n"
        "\t\t\"BurnPortFilter\":\t\"\",\n\t\t\"CheckStation\":\t\"\",\n\t\t\"EraseAll\":\t\"0\",\n"
        "\t\t\"Level\":\t\"-1\",\n\t\t\"LogFileSize\":\t\"50\",\n\t\t\"LogFileNum\":\t\"5\",\n"
        "\t\t\"PkgPath\":\t\"\",\n\t\t\"ResetAfterBurn\":\t\"0\",\n\t\t\"ShowLumoDumpPage\":\t\"0\",\n"
        "\t\t\"ShutDown\":\t\"0\",\n\t\t\"UartBurn\":\t\"0\",\n\t\t\"UsbChargeOff\":\t\"0\",\n"
        "\t\t\"MdlSize\":\t\"0\",\n\t\t\"CodeSize\":\t\"0\",\n\t\t\"SaveCali\":\t\"0\",\n"
        "\t\t\"OverwriteCaliFile\":\t\"0\",\n\t\t\"InsertCustomVerInfo\":\t\"1\",\n\t\t\"CustomVerInfo\":\t\"V2\",\n"
        "\t\t\"MdlChangeBaud\":\t\"0\",\n\t\t\"UILan\":\t\"0\"\n\t}\n}";
    EXPECT_EQ(TestSupport::ReadFile(SettingFile()), expected);
}

TEST_F(SettingTest, SavedSettingsLoadBackUnchanged) {
    // Each key gets a number of its own, 1 to 19, so that two keys mixed up in saving or loading
    // would show.
    int value = 1;
    for (const Key key : kNumericKeys) SetValue(settings, key, value++);
    settings.Update([](Setting::Values& values) {
        values.burnPortFilter = "XYZ USB";
        values.checkStation = "ST";
        values.pkgPath = "/p/b.pkg";
        values.customVerInfo = "V3";
    });
    ASSERT_FALSE(settings.SaveConfig());
    const std::string saved = TestSupport::ReadFile(SettingFile());

    // Everything is wiped, so what the second save writes must have come from the file.
    for (const Key key : kNumericKeys) SetValue(settings, key, 0);
    settings.Update([](Setting::Values& values) {
        values.burnPortFilter = values.checkStation = values.pkgPath = values.customVerInfo = "";
    });
    ASSERT_FALSE(settings.LoadConfig());
    // Saving again lets one comparison of file text cover all the keys.
    ASSERT_FALSE(settings.SaveConfig());
    // InsertCustomVerInfo is the one value a load does not bring back.
    std::string expected = saved;
    // InsertCustomVerInfo is the 18th key in the list above, hence "18"; after the load it still
    // has the 0 set before. The 27 is the length of the replaced text: 21 for the quoted name, 2
    // for colon and tab, 4 for the quoted number. Moving the key in the list changes the 18, and
    // the search would then find nothing and the replacement throw.
    expected.replace(expected.find("\"InsertCustomVerInfo\":\t\"18\""), 27, "\"InsertCustomVerInfo\":\t\"0\"");
    EXPECT_EQ(TestSupport::ReadFile(SettingFile()), expected);
}

TEST_F(SettingTest, SaveFailureIsReportedAndLeavesValues) {
    // The directory in this path does not exist, and saving does not create it.
    settings.SetConfigPath(SettingFile() + "/missing_dir/tarn_cmd", "COMS/COM_1");
    SetValue(settings, Key::AutoDL, 1);
    TestSupport::LogCapture log;
    Errors::Failure error = settings.SaveConfig();
    ASSERT_TRUE(error);
    const std::string path = SettingFile() + "/missing_dir/Setting.json";
    // The returned message has no blank after the colon, while the logged one below has.
    EXPECT_EQ(error.Message(), "[SaveConfig] Failed to save setting.json:" + path);
    EXPECT_TRUE(log.Contains("[error] [SaveConfig] Failed to save setting.json: " + path + " "));
    EXPECT_EQ(Value(settings, Key::AutoDL), 1);
}

// A key names one member, and no other key reaches it: a value set through
// one key shows under that key's name only.
TEST(SettingKeys, EveryKeyHasItsOwnNameAndMember) {
    // The keys are walked as the integers from 0 to kLastKey, so their values must be without
    // gaps, and a key placed after kLastKey would go untested.
    const Key last = Setting::kLastKey;
    std::set<std::string> names;
    for (int i = 0; i <= static_cast<int>(last); ++i) {
        const Key key = static_cast<Key>(i);
        const Setting::KeyEntry& entry = Setting::EntryOf(key);
        // insert reports false in second when the name is already there, which is how a duplicate
        // is caught.
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        // Exactly one of the two pointers is null: an entry leads to a number or to a text.
        EXPECT_NE(entry.number == nullptr, entry.text == nullptr) << entry.name;

        Setting::Values values;
        const Setting::Values fresh;
        if (entry.text) {
            // 12 is no key's default, so it cannot be mistaken for an untouched value.
            values.*entry.text = "12";
        } else {
            values.*entry.number = 12;
        }
        // Looks at every key after each change: the changed one must read "12", and the others
        // what an untouched Values gives. A member shared by two keys would show "12" twice.
        for (int j = 0; j <= static_cast<int>(last); ++j) {
            const Key other = static_cast<Key>(j);
            const std::string expected = other == key ? "12" : Setting::TextOf(fresh, other);
            EXPECT_EQ(Setting::TextOf(values, other), expected) << entry.name << " -> " << Setting::EntryOf(other).name;
        }
    }
}

TEST_F(SettingTest, FactoryStations) {
    struct Case {
        const char* content;  // nullptr: no file at all
        bool ok;
        std::vector<std::string> stations;
        std::string logged;
    };
    // Elements that are not strings are skipped, so "A", 3, "B" gives two stations. The key is
    // matched without regard to case but in full: "stations" is not accepted. An empty array is a
    // success, a plain string in its place a failure.
    const Case cases[] = {
        {R"({"Station": ["A", 3, "B"]})", true, {"A", "B"}, ""},
        {R"({"station": []})", true, {}, ""},
        {R"({"station": "A"})",
         false,
         {},
         "[error] [LoadFactory] Failed to parse Factory.json: " + FactoryFile() + " station"},
        {R"({"stations": ["A"]})",
         false,
         {},
         "[error] [LoadFactory] Failed to parse Factory.json: " + FactoryFile() + " station"},
        {"[", false, {}, "[error] [LoadFactory] Failed to parse Factory.json: " + FactoryFile() + " root "},
        {nullptr, false, {}, "[error] [LoadFactory] Failed to open Factory.json: " + FactoryFile() + " "},
    };
    for (const Case& c : cases) {
        fs::remove(FactoryFile());
        if (c.content) WriteFile(FactoryFile(), c.content);
        // The entry must be gone in every row, the failing ones included: LoadFactory empties the
        // list even when it returns false.
        std::vector<std::string> stations = {"left over"};
        TestSupport::LogCapture log;
        EXPECT_EQ(settings.LoadFactory(stations), c.ok) << (c.content ? c.content : "(none)");
        EXPECT_EQ(stations, c.stations);
        // For the rows that succeed, the log is not examined.
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
    }
}

}  // namespace
