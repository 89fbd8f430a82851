// SPDX-License-Identifier: Apache-2.0
// The JSON-message exports as a front end uses them: tarn_core loaded at run
// time in a fresh directory (its configuration and work directory from then
// on), requests in, compact replies out. Each case runs in its own process.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/sim_process.h"
#include "common/temp_dir.h"
#include "json_family.h"

namespace fs = std::filesystem;

namespace {

using Station::Reply;
using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
using Requests = std::initializer_list<const char*>;  // a null request among them

// Drives the JSON exports of tarn_core through Station::JsonFamily and compares whole replies as
// text. The fixture enters a fresh directory, writes Setting.json and loads the library; the cases
// then send requests built with cJSON, often a good one with a single spoiled part. After a
// refusal they look at what must not have changed: the settings file, the reported settings, the
// project name and the package path. A "dump" directory tells that the crash guard stepped in, so
// most refusal cases check that there is none. Live burns run against a simulated device and
// report through the global g_progress.
const std::string kInvalid = R"({"Error":"Invalid message: can't be parsed! "})";
// TransformError has its own fixed reply; the setting, project and package requests are refused
// with kInvalid.
const std::string kInvalidErrorValue = R"({"Error":"Invalid error_value: can't be parsed! "})";

// Folds the three kinds of reply into one string, so that a single EXPECT_EQ covers both kind and
// text. "null" stands for a reply without text, which is how the set, build, burn, stop and exit
// calls report success.
std::string Text(const Reply& reply) {
    if (reply.kind == Reply::kNone) return "null";
    if (reply.kind == Reply::kFault) return "fault";
    return reply.text;
}

// Text that is not JSON gives an empty pointer. The cJSON lookups accept null and return null, so
// a chain of them on a failed parse ends in null too.
JsonPtr Parse(const std::string& text) { return JsonPtr(cJSON_Parse(text.c_str()), cJSON_Delete); }

// The printed buffer belongs to cJSON's allocator, so it is copied and then released with
// cJSON_free. Bytes from 0x80 up are printed as they are, which lets the cases with broken UTF-8
// reach the library unchanged.
std::string Print(const cJSON* json) {
    char* printed = cJSON_PrintUnformatted(json);
    std::string text = printed;
    cJSON_free(printed);
    return text;
}

// Linux keeps one entry per live thread of the process in /proc/self/task, so the number of
// entries is the number of threads. Threads of a simulator process are not among them.
size_t ThreadCount() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A member object of a project request.
struct Member {
    std::string id;
    std::string type;
    std::string file;
    // The numbers are doubles because that is what cJSON carries; a case can thus send -1, 3e9 or
    // a fraction where the library expects an integer. The cases fill this struct by position, so
    // a field put in the middle would shift their values.
    double codeSize = 0;
    double base = 0;
    double size = 0;
    std::string partId;
    double flag = 1;
    double select = 1;
    double erase = 0;
};

// Builds the object with every key the library demands of a member; the cases for invalid requests
// take out or replace one of them. The caller owns the result until it is added to a parent.
cJSON* MemberObject(const Member& m) {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "id", m.id.c_str());
    cJSON_AddStringToObject(object, "type", m.type.c_str());
    cJSON_AddStringToObject(object, "file", m.file.c_str());
    cJSON_AddNumberToObject(object, "code_offset", 0);
    cJSON_AddNumberToObject(object, "code_size", m.codeSize);
    cJSON* block = cJSON_AddObjectToObject(object, "block");
    cJSON_AddNumberToObject(block, "base", m.base);
    cJSON_AddNumberToObject(block, "size", m.size);
    cJSON_AddStringToObject(block, "part_id", m.partId.c_str());
    cJSON_AddNumberToObject(object, "flag", m.flag);
    cJSON_AddNumberToObject(object, "select", m.select);
    cJSON_AddNumberToObject(object, "erase", m.erase);
    return object;
}

// Adds a list of members under the given name. "file_count" is taken from the vector and so agrees
// with the array, and the array becomes the owner of each member object.
void AddMembers(cJSON* request, const char* name, const std::vector<Member>& members) {
    cJSON* list = cJSON_AddObjectToObject(request, name);
    cJSON_AddNumberToObject(list, "file_count", static_cast<double>(members.size()));
    cJSON* files = cJSON_AddArrayToObject(list, "files");
    for (const Member& m : members) cJSON_AddItemToArray(files, MemberObject(m));
}

// "NewPkgPath" is left out when new_pkg is empty, as in the burn requests and in builds that only
// set the current project. "Project_dump" is never added here; a case that needs it calls
// AddMembers itself.
JsonPtr ProjectRequest(const std::string& name, const std::vector<Member>& build, const std::string& new_pkg = "") {
    JsonPtr request(cJSON_CreateObject(), cJSON_Delete);
    if (!new_pkg.empty()) cJSON_AddStringToObject(request.get(), "NewPkgPath", new_pkg.c_str());
    cJSON_AddStringToObject(request.get(), "prj_name", name.c_str());
    AddMembers(request.get(), "Project_build", build);
    return request;
}

// What the progress callback received, for the cases that burn.
struct Progress {
    // Guards reports. The callback adds to them while the test thread sits in WaitFor, so the two
    // run on different threads.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<unsigned, std::string>> reports;  // type, text

    // Returns true once a report of this type is there, false after 30 seconds without one. The
    // predicate looks through all reports so far, so one that came before the wait began counts as
    // well and cannot be missed.
    bool WaitFor(unsigned type) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] {
            for (const auto& report : reports) {
                if (report.first == type) return true;
            }
            return false;
        });
    }
};
// Global because the callback is a plain function whose arguments have no room for a context
// pointer. Reports are never cleared: a second burn in the same process would find those of the
// first.
Progress g_progress;

// Copies the text into the list under the lock, so nothing here depends on the pointer after the
// call returns.
void OnProgress(unsigned /*port*/, unsigned type, const char* text) {
    std::lock_guard<std::mutex> guard(g_progress.lock);
    g_progress.reports.emplace_back(type, text);
    g_progress.changed.notify_all();
}

class JsonApiTest : public testing::Test {
protected:
    // The order matters: the directory must be the current one before the library is loaded, since
    // the library takes it as its own from then on.
    void SetUp() override {
        fs::current_path(Dir());
        WriteSettings(R"({"Setting": {"Level": "4"}})");
        std::string error;
        ASSERT_TRUE(api.Load(TARN_BIN_DIR "/libtarn_core.so", error)) << error;
    }

    fs::path Dir() const { return _dir.Path(); }
    std::string Path(const char* name) const { return (Dir() / name).string(); }
    void WriteSettings(const std::string& text) const { TestSupport::WriteFile(Dir() / "Setting.json", text); }
    std::string Settings() const { return TestSupport::ReadFile(Dir() / "Setting.json"); }

    // One number of the settings as LOAD_CONFIG reports them.
    double Reported(const char* key) const {
        // Goes through a real LoadConfig, so it also reads Setting.json again. A key that is
        // missing or not a number gives -1, which keeps it apart from a setting that is reported
        // as 0.
        const JsonPtr reply = Parse(api.LoadConfig().text);
        const cJSON* value = cJSON_GetObjectItem(cJSON_GetObjectItem(reply.get(), "Setting"), key);
        return cJSON_IsNumber(value) ? value->valuedouble : -1;
    }

    // Asks the library which project it holds now. The refusal cases use it to see that a bad
    // request did not replace the project built before it.
    std::string ProjectName() const {
        auto get_name = reinterpret_cast<bool (*)(char*, int)>(api.Symbol("TARN_API_GetPrjName"));
        char name[64];
        get_name(name, sizeof name);
        return name;
    }

    // Settings and images of a burn of the downloader and a 300 kB app.
    void PrepareLiveBurn() {
        // Settings on disk have no effect until they are loaded, hence the LoadConfig at the end
        // of this method.
        WriteSettings(
            R"({"Setting": {"Level": "4", "MdlSize": "4096", "CodeSize": "4096", "BurnPortFilter": "Sim USB"}})");
        // The lengths of both images are the code_size values that StartLiveBurn sends, 20000 and
        // 300000.
        TestSupport::WriteFile(Dir() / "fdl.bin", std::string(20000, 'd'));
        TestSupport::WriteFile(Dir() / "app.bin", std::string(300000, 'a'));
        // The first 12 characters are just the opening brace and the empty "Error" member, so this
        // checks for success without depending on the settings that follow.
        ASSERT_EQ(Text(api.LoadConfig()).substr(0, 12), R"({"Error":"",)");
    }
    // That burn into sim, under way when this returns: the sim answers the
    // app's third data request 3 s late.
    void StartLiveBurn(SimHarness::SimProcess& sim) {
        // The downloader's address 0x80000000 travels as the 32-bit value it is.
        const JsonPtr request = ProjectRequest("live", {{"init", "INIT", "", 0, 0, 0, "", 0},
                                                        {"fdl", "DL", Path("fdl.bin"), 20000, -2147483648.0, 0, ""},
                                                        {"app", "CODE", Path("app.bin"), 300000, 0, 0x100000, "app"}});
        // The simulated device has to be ready before the burn starts looking for it.
        ASSERT_TRUE(sim.WaitReady());
        ASSERT_EQ(Text(api.BurnStart(Print(request.get()).c_str(), OnProgress)), "null");
        // BurnStart replies while the burn goes on in the background. Waiting for a percent report
        // makes sure that data is flowing before the caller stops the burn or ends the process.
        ASSERT_TRUE(g_progress.WaitFor(MSG_DOWNLOAD_PERCENT));
    }

    Station::JsonFamily api;

private:
    TestSupport::TempDir _dir;
};

TEST_F(JsonApiTest, LoadConfigReportsTheSettingsInTheirOrder) {
    // The file holds numbers as strings, and the reply gives them back as JSON numbers, while the
    // port filter, station, package path and version info stay text. The lower-case "setting" is
    // accepted as well.
    WriteSettings(R"({"setting": {"AutoDL": "1", "Level": "-1", "BurnPortFilter": "Sim USB", "CheckStation": "ST1",
        "PkgPath": "/p.pkg", "CustomVerInfo": "V2", "LogFileSize": "7", "UILan": "2", "MdlSize": "4096"}})");
    // Keys absent from the file, such as "Baud", are reported as 0, and "LogFileSize" is not
    // reported at all. Level "-1" is printed as the same 32 bits without a sign, 4294967295.
    EXPECT_EQ(Text(api.LoadConfig()),
              R"({"Error":"","Data":"setting","Setting":{"AutoDL":1,"BackupCali":0,"Baud":0,)"
              R"("BurnPortFilter":"Sim USB","CheckStation":"ST1","EraseAll":0,"Level":4294967295,"PkgPath":"/p.pkg",)"
              R"("ResetAfterBurn":0,"ShowLumoDumpPage":0,"ShutDown":0,"UartBurn":0,"UsbChargeOff":0,"MdlSize":4096,)"
              R"("CodeSize":0,"SaveCali":0,"OverwriteCaliFile":0,"InsertCustomVerInfo":0,"MdlChangeBaud":0,)"
              R"("CustomVerInfo":"V2","UILan":2}})");
    EXPECT_TRUE(fs::exists(Dir() / "applogs" / "applogs.txt"));
}

TEST_F(JsonApiTest, LoadConfigFailuresAreErrorReplies) {
    struct Case {
        const char* settings;  // nullptr: no Setting.json
        std::string reply;
    };
    // A directory cannot be created where a file of that name exists, which makes the third case
    // fail. The first two cases end before that step, so the file does not disturb them.
    TestSupport::WriteFile(Dir() / "applogs", "a file where the log directory belongs");
    // Beside "Error", "ErrorText" gives the whole chain, the export outermost.
    auto reply = [](const std::string& error) {
        return R"({"Error":")" + error + R"(","ErrorText":"TARN_API_LOAD_CONFIG: )" + error + "\"}";
    };
    // The cases follow the order of the steps in a load: open the file, parse it, create the log
    // directory.
    const Case cases[] = {
        {nullptr, reply("[LoadConfig] Failed to open file:" + Path("Setting.json"))},
        {"{", reply("[LoadConfig] Failed to parse setting.json::" + Path("Setting.json"))},
        {R"({"Setting": {}})", reply("Failed to create directory: " + Path("applogs"))},
    };
    for (const Case& c : cases) {
        // SetUp or the round before left a Setting.json; without its removal the nullptr case
        // would load that one.
        fs::remove(Dir() / "Setting.json");
        if (c.settings) WriteSettings(c.settings);
        EXPECT_EQ(Text(api.LoadConfig()), c.reply);
    }
}

TEST_F(JsonApiTest, GuardCatchesASettingThatIsNotANumber) {
    WriteSettings(R"({"Setting": {"Level": "four"}})");
    // "four" is caught by the guard around the export, which replies with a fault and leaves
    // something in "dump". This is the counterpart of the cases that expect no such directory.
    EXPECT_EQ(Text(api.LoadConfig()), "fault");
    ASSERT_TRUE(fs::exists(Dir() / "dump"));
    EXPECT_FALSE(fs::is_empty(Dir() / "dump"));
}

// A SET_CONFIG request carrying every key it stores: numbers 1, "PkgPath" text.
JsonPtr FullSettingRequest() {
    JsonPtr request(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(request.get(), "Data", "setting");
    cJSON* setting = cJSON_AddObjectToObject(request.get(), "Setting");
    // The order in which the library stores the keys is not the order here alone:
    // SetConfigStoresKeysInOrderUntilOneIsMissing relies on "UILan" being looked for after
    // "BackupCali" and before "EraseAll".
    for (const char* key :
         {"AutoDL", "BackupCali", "UILan", "EraseAll", "ResetAfterBurn", "ShowLumoDumpPage", "ShutDown", "UartBurn",
          "UsbChargeOff", "MdlSize", "CodeSize", "SaveCali", "MdlChangeBaud", "OverwriteCaliFile"}) {
        cJSON_AddNumberToObject(setting, key, 1);
    }
    // "BurnPortFilter" and "CustomVerInfo" are not in the request, and it is accepted without
    // them. When a case adds one of them, its text is checked like that of "PkgPath".
    cJSON_AddStringToObject(setting, "PkgPath", "/new.pkg");
    return request;
}

// The pointer returned is borrowed: it stays valid only as long as the request keeps its "Setting"
// object.
cJSON* SettingOf(const JsonPtr& request) { return cJSON_GetObjectItem(request.get(), "Setting"); }

TEST_F(JsonApiTest, SetConfigStoresKeysInOrderUntilOneIsMissing) {
    // The file holds "Level" alone. The later loads in Reported therefore find no "AutoDL" on
    // disk, and the 1 they report can only come from the library's memory.
    WriteSettings(R"({"Setting": {"Level": "0"}})");
    const std::string before = Settings();
    JsonPtr request = FullSettingRequest();
    cJSON_DeleteItemFromObject(SettingOf(request), "UILan");
    EXPECT_EQ(Text(api.SetConfig(Print(request.get()).c_str())), kInvalid);
    // The file is written only after the last key was found, so a request that breaks off leaves
    // it byte for byte as it was.
    EXPECT_EQ(Settings(), before);
    // Stored in memory before "UILan" was looked for; nothing after it.
    EXPECT_EQ(Reported("AutoDL"), 1);
    EXPECT_EQ(Reported("BackupCali"), 1);
    EXPECT_EQ(Reported("EraseAll"), 0);
}

TEST_F(JsonApiTest, SetConfigWithEveryKeyWritesTheFile) {
    WriteSettings(R"({"Setting": {"Level": "0", "Baud": "115200", "AutoDL": "1"}})");
    // Loads the file and makes sure that "AutoDL" is 1 beforehand; otherwise the 0 expected below
    // could simply be the default.
    ASSERT_EQ(Reported("AutoDL"), 1);
    JsonPtr request = FullSettingRequest();
    // The integer view of a string is 0; member names match in any letter case.
    cJSON_ReplaceItemInObject(SettingOf(request), "AutoDL", cJSON_CreateString("yes"));
    // Detaching hands the item over without freeing it, so the same value can go back in under the
    // lower-case name.
    cJSON* lower = cJSON_DetachItemFromObject(SettingOf(request), "UILan");
    cJSON_AddItemToObject(SettingOf(request), "uilan", lower);
    EXPECT_EQ(Text(api.SetConfig(Print(request.get()).c_str())), "null");

    const JsonPtr saved = Parse(Settings());
    const cJSON* values = cJSON_GetObjectItem(saved.get(), "Setting");
    // Values are saved as strings, as they are read. "AutoDL" went from 1 to 0 because "yes"
    // counts as 0, while "Baud" and "Level", which the request does not name, keep what was
    // loaded.
    for (auto [key, value] : {std::pair{"AutoDL", "0"},
                              {"BackupCali", "1"},
                              {"UILan", "1"},
                              {"Baud", "115200"},
                              {"Level", "0"},
                              {"PkgPath", "/new.pkg"}}) {
        EXPECT_STREQ(cJSON_GetObjectItem(values, key)->valuestring, value) << key;
    }
    // A file that cannot be written is logged, not answered.
    fs::remove(Dir() / "Setting.json");
    // A directory in the file's place makes opening it for writing fail whatever rights the test
    // runs with; a read-only file would not stop root.
    fs::create_directory(Dir() / "Setting.json");
    EXPECT_EQ(Text(api.SetConfig(Print(FullSettingRequest().get()).c_str())), "null");
}

TEST_F(JsonApiTest, BadSettingRequestsChangeNothing) {
    const std::string before = Settings();
    // Each entry spoils one thing in an otherwise complete request. Of the byte sequences, C0 AF
    // would decode to 0x2F, ED A0 80 to U+D800, and E2 opens a sequence of three bytes of which
    // only two are there.
    std::vector<std::pair<const char*, std::function<void(JsonPtr&)>>> cases = {
        {"no Data", [](JsonPtr& r) { cJSON_DeleteItemFromObject(r.get(), "Data"); }},
        {"no Setting", [](JsonPtr& r) { cJSON_DeleteItemFromObject(r.get(), "Setting"); }},
        {"PkgPath a number",
         [](JsonPtr& r) { cJSON_ReplaceItemInObject(SettingOf(r), "PkgPath", cJSON_CreateNumber(5)); }},
        {"PkgPath an object",
         [](JsonPtr& r) { cJSON_ReplaceItemInObject(SettingOf(r), "PkgPath", cJSON_CreateObject()); }},
        {"PkgPath an array",
         [](JsonPtr& r) { cJSON_ReplaceItemInObject(SettingOf(r), "PkgPath", cJSON_CreateArray()); }},
        // Bytes that are not UTF-8: a stray continuation byte, an overlong
        // slash, a surrogate, a cut sequence.
        {"PkgPath with \\x80",
         [](JsonPtr& r) {
             // The literal is split because "b" is a hex digit: written in one piece, \x80b would
             // be read as a single escape.
             cJSON_ReplaceItemInObject(SettingOf(r), "PkgPath",
                                       cJSON_CreateString("a\x80"
                                                          "b"));
         }},
        {"PkgPath with an overlong /",
         [](JsonPtr& r) { cJSON_ReplaceItemInObject(SettingOf(r), "PkgPath", cJSON_CreateString("\xC0\xAF")); }},
        {"BurnPortFilter with a surrogate",
         [](JsonPtr& r) { cJSON_AddStringToObject(SettingOf(r), "BurnPortFilter", "\xED\xA0\x80"); }},
        {"CustomVerInfo cut short",
         [](JsonPtr& r) { cJSON_AddStringToObject(SettingOf(r), "CustomVerInfo", "v\xE2\x82"); }},
    };
    for (auto& [name, spoil] : cases) {
        // A new request each round, so that the damage of one case does not carry over to the
        // next.
        JsonPtr request = FullSettingRequest();
        spoil(request);
        EXPECT_EQ(Text(api.SetConfig(Print(request.get()).c_str())), kInvalid) << name;
    }
    // The named list type is needed because the compiler cannot deduce one element type from
    // nullptr and string literals in bare braces.
    for (const char* request : Requests{nullptr, "", "not json"}) {
        EXPECT_EQ(Text(api.SetConfig(request)), kInvalid) << (request ? request : "(null)");
    }
    EXPECT_EQ(Settings(), before);
    // Unlike a missing key, a value of the wrong kind or with broken text is found before anything
    // is stored, so even the first key is unchanged.
    EXPECT_EQ(Reported("AutoDL"), 0);
    EXPECT_FALSE(fs::exists(Dir() / "dump"));
}

TEST_F(JsonApiTest, BuiltProjectLoadsBackWithItsNumbers) {
    TestSupport::WriteFile(Dir() / "fdl.bin", "hello");
    TestSupport::WriteFile(Dir() / "app.bin", std::string(4096, 'a'));
    ASSERT_EQ(Text(api.LoadConfig()).substr(0, 12), R"({"Error":"",)");
    // The code sizes equal the file lengths, 5 and 4096. The base of 3e9 is beyond a signed 32-bit
    // number, and the size of -1 tests how a negative number comes back.
    const JsonPtr request = ProjectRequest("demo",
                                           {{"fdl", "DL", Path("fdl.bin"), 5, 3e9, 0, ""},
                                            {"app", "CODE", Path("app.bin"), 4096, 4096, -1, "app", 1, 1, 2}},
                                           Path("out.pkg"));
    ASSERT_EQ(Text(api.BuildStart(Print(request.get()).c_str())), "null");

    // The key is spelled "pkgPATH" here and "PkgPath" further down; both are found.
    const Reply loaded = api.LoadPkg(("{\"pkgPATH\": \"" + Path("out.pkg") + "\"}").c_str());
    ASSERT_EQ(loaded.kind, Reply::kText);
    const JsonPtr payload = Parse(loaded.text);
    // Returns a copy of the path of the first member in the named list.
    auto file_of = [&](const char* list) {
        const cJSON* files = cJSON_GetObjectItem(cJSON_GetObjectItem(payload.get(), list), "files");
        return std::string(cJSON_GetObjectItem(cJSON_GetArrayItem(files, 0), "file")->valuestring);
    };
    const std::string fdl = file_of("Project_build");
    // The package file's digest (the records check its value against the file).
    const cJSON* digest = cJSON_GetObjectItem(payload.get(), "pkg_sha256");
    // Only the form of the digest is checked here; the value itself goes into the expected reply
    // below.
    const std::string sha256 = cJSON_IsString(digest) ? digest->valuestring : "";
    EXPECT_TRUE(std::regex_match(sha256, std::regex("[0-9a-f]{64}"))) << loaded.text;
    // The name of the directory under tmp is not known in advance, so the app's path is derived
    // from that of the downloader: the 7 characters of "fdl.bin" are cut off and "app.bin" takes
    // their place.
    const std::string app = fdl.substr(0, fdl.size() - 7) + "app.bin";
    EXPECT_EQ(fdl.rfind(Path("tmp"), 0), 0u) << fdl;
    // The base of 3e9 fits its 64 bits; the size of -1 came back as 64 bits all ones.
    const std::string app_tail = R"(","code_offset":0,"code_size":4096,"block":{"base":4096,)"
                                 R"("size":18446744073709551615,"part_id":"app"},"flag":1,"select":1,"erase":2})";
    // Both members come back in "Project_build", but "Project_dump" lists only the CODE member,
    // with a file in Dump instead of the unpacked one.
    EXPECT_EQ(loaded.text, R"({"Error":"","Data":"project","Project_build":{"prj_name":"demo","file_count":2,)"
                           R"("files":[{"id":"fdl","type":"DL","file":")" +
                               fdl +
                               R"(","code_offset":0,"code_size":5,"block":{"base":3000000000,"size":0,"part_id":""},)"
                               R"("flag":1,"select":1,"erase":0},{"id":"app","type":"CODE","file":")" +
                               app + app_tail + R"(]},"Project_dump":{"file_count":1,"files":[{"id":"app",)" +
                               R"("type":"CODE","file":")" + Path("Dump") + "/dump_app.bin" + app_tail + "]},"
                               R"("pkg_sha256":")" + sha256 + R"(","pkg_signer":"","pkg_signature":"unsigned"})");

    // The reply sent back as a request builds the same package: no number
    // is bent on the way (the app's all-ones size is beyond what a JSON
    // number carries exactly, so the app stays out of this round).
    JsonPtr again = Parse(loaded.text);
    // A double cannot hold 18446744073709551615 and rounds it to 2^64, which no longer fits 64
    // bits. Only the array item is removed; "file_count" still says 2 and the build is accepted
    // all the same.
    cJSON_DeleteItemFromArray(cJSON_GetObjectItem(cJSON_GetObjectItem(again.get(), "Project_build"), "files"), 1);
    cJSON_DeleteItemFromObject(again.get(), "Project_dump");
    // The reply has the name inside "Project_build", whereas a request needs it at the top level.
    cJSON_AddStringToObject(again.get(), "prj_name", "demo");
    cJSON_AddStringToObject(again.get(), "NewPkgPath", Path("again.pkg").c_str());
    ASSERT_EQ(Text(api.BuildStart(Print(again.get()).c_str())), "null");
    const Reply reloaded = api.LoadPkg(("{\"PkgPath\": \"" + Path("again.pkg") + "\"}").c_str());
    EXPECT_NE(reloaded.text.find(R"("code_size":5,"block":{"base":3000000000,)"), std::string::npos) << reloaded.text;

    EXPECT_EQ(Text(api.Exit()), "null");
    // The unpacked members lived under tmp, so their paths from the replies are of no use after
    // Exit.
    EXPECT_FALSE(fs::exists(Dir() / "tmp"));
}

// A number that does not fit its field, or is not a whole number, is
// refused with the export's fixed reply: nothing is held at a limit, nothing
// changes, no crash record is written.
TEST_F(JsonApiTest, NumbersThatDoNotFitTheirFieldAreRefused) {
    TestSupport::WriteFile(Dir() / "fdl.bin", "hello");
    const Member fdl{"fdl", "DL", Path("fdl.bin"), 5, 4096, 0, "fdl"};
    // Gives the library a project with a known name, so that a change by one of the refused
    // requests would show.
    ASSERT_EQ(Text(api.BuildStart(Print(ProjectRequest("kept", {fdl}).get()).c_str())), "null");

    struct Bad {
        const char* field;  // of the member, or of its block
        double value;
    };
    // Several values lie just outside a limit: 18446744073709551616 is 2^64, 4294967296 is 2^32,
    // and -2147483649 is one below the lowest signed 32-bit number, which StartLiveBurn sends as a
    // valid base. The last two are in range but not whole.
    for (const Bad& bad :
         {Bad{"code_size", 18446744073709551616.0}, Bad{"base", -2147483649.0}, Bad{"code_offset", 1e300},
          Bad{"flag", 4294967296.0}, Bad{"select", -3e9}, Bad{"erase", 0.5}, Bad{"size", 4096.25}}) {
        JsonPtr request = ProjectRequest("other", {fdl}, Path("never.pkg"));
        cJSON* member =
            cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(request.get(), "Project_build"), "files"), 0);
        cJSON* block = cJSON_GetObjectItem(member, "block");
        // "base" and "size" are in the block, the other fields in the member itself, so the owner
        // is whichever of the two has the key.
        cJSON* owner = cJSON_GetObjectItem(block, bad.field) ? block : member;
        cJSON_ReplaceItemInObject(owner, bad.field, cJSON_CreateNumber(bad.value));
        const std::string text = Print(request.get());
        EXPECT_EQ(Text(api.BuildStart(text.c_str())), kInvalid) << bad.field;
        EXPECT_EQ(Text(api.BurnStart(text.c_str(), OnProgress)), kInvalid) << bad.field;
    }
    EXPECT_EQ(ProjectName(), "kept");
    EXPECT_FALSE(fs::exists(Dir() / "never.pkg"));

    // Settings: a value beyond 32 bits changes nothing, not even the keys before it.
    const std::string before = Settings();
    // One above the unsigned 32-bit range, one below the signed one, and a fraction. "CodeSize"
    // comes late among the keys, so the check of "AutoDL" below shows that the numbers are
    // examined before the first is stored.
    for (double value : {4294967296.0, -2147483649.0, 1.5}) {
        JsonPtr request = FullSettingRequest();
        cJSON_ReplaceItemInObject(SettingOf(request), "CodeSize", cJSON_CreateNumber(value));
        EXPECT_EQ(Text(api.SetConfig(Print(request.get()).c_str())), kInvalid) << value;
    }
    EXPECT_EQ(Settings(), before);
    EXPECT_EQ(Reported("AutoDL"), 0);
    // What the payload prints as unsigned is taken back as the same 32 bits.
    JsonPtr request = FullSettingRequest();
    // 4294967295 is the largest value a setting accepts, one less than the first one refused
    // above.
    cJSON_ReplaceItemInObject(SettingOf(request), "MdlSize", cJSON_CreateNumber(4294967295.0));
    EXPECT_EQ(Text(api.SetConfig(Print(request.get()).c_str())), "null");
    EXPECT_EQ(Reported("MdlSize"), 4294967295.0);

    const std::string ten_million_digits(10000000, '9');
    // These fields are text holding a signed 32-bit number, so 4294967295, fine for a setting, is
    // refused here. Twenty nines exceed 64 bits as well, and the very long string must be refused
    // without a crash.
    for (const std::string& port : {std::string("4294967295"), std::string(20, '9'), ten_million_digits,
                                    std::string("-2147483649"), std::string("seven"), std::string("")}) {
        const std::string text = R"({"port_value": ")" + port + R"(", "error_value": "263"})";
        EXPECT_EQ(Text(api.TransformError(text.c_str())), kInvalidErrorValue) << port.substr(0, 20);
        // The same bad text in the other field, so that both are known to be checked.
        const std::string swapped = R"({"port_value": "7", "error_value": ")" + port + R"("})";
        EXPECT_EQ(Text(api.TransformError(swapped.c_str())), kInvalidErrorValue) << port.substr(0, 20);
    }
    // 2147483647 is the largest number accepted. A code without an entry of its own is answered
    // with "Unknown" and the number.
    EXPECT_EQ(Text(api.TransformError(R"({"port_value": "-1", "error_value": "2147483647"})")),
              R"({"error_code":"Unknown2147483647","error_popup_style":"0","error_popup_message":""})");
    EXPECT_FALSE(fs::exists(Dir() / "dump"));
}

TEST_F(JsonApiTest, InvalidProjectRequestsLeaveTheProjectAlone) {
    TestSupport::WriteFile(Dir() / "fdl.bin", "hello");
    const Member fdl{"fdl", "DL", Path("fdl.bin"), 5, 4096, 0, "fdl"};
    ASSERT_EQ(Text(api.BuildStart(Print(ProjectRequest("kept", {fdl}).get()).c_str())), "null");
    ASSERT_EQ(ProjectName(), "kept");

    // Finds the first member of a list. The result still belongs to the request, so the cases
    // below can change it in place.
    auto first = [](cJSON* request, const char* list) {
        return cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(request, list), "files"), 0);
    };
    auto block = [&](cJSON* r) { return cJSON_GetObjectItem(first(r, "Project_build"), "block"); };
    // The request takes ownership of the new value, and cJSON frees the one it replaces.
    auto replace = [](cJSON* object, const char* name, cJSON* value) {
        cJSON_ReplaceItemInObject(object, name, value);
    };
    std::vector<std::pair<const char*, std::function<void(cJSON*)>>> cases = {
        {"block without part_id", [&](cJSON* r) { cJSON_DeleteItemFromObject(block(r), "part_id"); }},
        {"block without base", [&](cJSON* r) { cJSON_DeleteItemFromObject(block(r), "base"); }},
        {"member without erase", [&](cJSON* r) { cJSON_DeleteItemFromObject(first(r, "Project_build"), "erase"); }},
        {"dump member without block", [&](cJSON* r) { cJSON_DeleteItemFromObject(first(r, "Project_dump"), "block"); }},
        {"files not an array",
         [&](cJSON* r) { replace(cJSON_GetObjectItem(r, "Project_build"), "files", cJSON_CreateObject()); }},
        {"no file_count",
         [&](cJSON* r) { cJSON_DeleteItemFromObject(cJSON_GetObjectItem(r, "Project_dump"), "file_count"); }},
        {"no prj_name", [&](cJSON* r) { cJSON_DeleteItemFromObject(r, "prj_name"); }},
        {"prj_name a number", [&](cJSON* r) { replace(r, "prj_name", cJSON_CreateNumber(1)); }},
        {"NewPkgPath a number", [&](cJSON* r) { replace(r, "NewPkgPath", cJSON_CreateNumber(1)); }},
        {"id a number", [&](cJSON* r) { replace(first(r, "Project_build"), "id", cJSON_CreateNumber(7)); }},
        {"type true", [&](cJSON* r) { replace(first(r, "Project_build"), "type", cJSON_CreateTrue()); }},
        {"file an object", [&](cJSON* r) { replace(first(r, "Project_dump"), "file", cJSON_CreateObject()); }},
        {"part_id an array", [&](cJSON* r) { replace(block(r), "part_id", cJSON_CreateArray()); }},
    };
    for (auto& [name, spoil] : cases) {
        JsonPtr request = ProjectRequest("other", {fdl}, Path("never.pkg"));
        // Burn and build requests are valid without a dump list; it is added so that the cases
        // that spoil a dump member have one to work on.
        AddMembers(request.get(), "Project_dump", {fdl});
        spoil(request.get());
        const std::string text = Print(request.get());
        EXPECT_EQ(Text(api.BuildStart(text.c_str())), kInvalid) << name;
        // Both exports get the same text, as the check of the request must hold for either. A burn
        // that was not refused would answer differently even with no device plugged in.
        EXPECT_EQ(Text(api.BurnStart(text.c_str(), OnProgress)), kInvalid) << name;
        // Checked in every round, so a failure names the request that replaced the project.
        EXPECT_EQ(ProjectName(), "kept") << name;
    }
    // No request at all, and JSON that ends before its closing brace.
    for (const char* request : Requests{nullptr, "{\"prj_name\": \"other\""}) {
        EXPECT_EQ(Text(api.BuildStart(request)), kInvalid);
        EXPECT_EQ(Text(api.BurnStart(request, OnProgress)), kInvalid);
    }
    EXPECT_EQ(ProjectName(), "kept");
    EXPECT_FALSE(fs::exists(Dir() / "never.pkg"));
    EXPECT_FALSE(fs::exists(Dir() / "dump"));
}

// Text where a number, an object or an array came is refused with the
// export's fixed reply, never by the crash guard.
TEST_F(JsonApiTest, WrongKindsWhereTextBelongsGetTheFixedReply) {
    // For a value that is not a string cJSON leaves the text pointer null, so the kind has to be
    // checked before the text is read. A null value and a missing key are refused in the same way.
    for (const char* request : Requests{R"({"PkgPath": 5})", R"({"PkgPath": {}})", R"({"PkgPath": ["a.pkg"]})",
                                        R"({"PkgPath": null})", "{}", nullptr}) {
        EXPECT_EQ(Text(api.LoadPkg(request)), kInvalid) << (request ? request : "(null)");
    }
    // A bare 263 is refused although "263" is a valid code: both fields must be strings.
    for (const char* request :
         Requests{R"({"port_value": {}, "error_value": "263"})", R"({"port_value": "7", "error_value": [263]})",
                  R"({"port_value": "7", "error_value": 263})", nullptr}) {
        EXPECT_EQ(Text(api.TransformError(request)), kInvalidErrorValue) << (request ? request : "(null)");
    }
    // A well-formed request for contrast, with its keys in another letter case.
    EXPECT_EQ(Text(api.TransformError(R"({"PORT_VALUE": "7", "Error_Value": "271"})")),
              R"({"error_code":"WRITE AT ERROR","error_popup_style":"1","error_popup_message":"Msg_Popup_04"})");
    EXPECT_FALSE(fs::exists(Dir() / "dump"));
}

TEST_F(JsonApiTest, BurnStartAndStopWithoutADevice) {
    ASSERT_EQ(Text(api.LoadConfig()).substr(0, 12), R"({"Error":"",)");
    EXPECT_EQ(Text(api.BurnStop()), "null");  // nothing running
    // Counted after the load and the idle stop, so that the difference seen later is due to the
    // burn alone.
    const size_t threads = ThreadCount();

    // A project without members is refused before a burn begins.
    EXPECT_EQ(Text(api.BurnStart(Print(ProjectRequest("none", {}).get()).c_str(), OnProgress)),
              R"({"Error":"[StarAlltBurn] No burn file","ErrorText":"TARN_API_BURN_START: [StarAlltBurn] No burn file"})");
    // The smallest project that can be started: one RESET member, which needs no image file.
    const std::string reboot = Print(ProjectRequest("reboot", {{"reboot", "RESET", "", 0, 0, 0, "", 0}}).get());
    // The project is the one accepted just below, so the missing callback is the only reason for
    // this refusal.
    EXPECT_EQ(Text(api.BurnStart(reboot.c_str(), nullptr)),
              R"({"Error":"[MsgProcess::Start] progress callback is null",)"
              R"("ErrorText":"TARN_API_BURN_START: [MsgProcess::Start] progress callback is null"})");
    EXPECT_EQ(Text(api.BurnStart(reboot.c_str(), OnProgress)), "null");
    // With no device there is nothing to burn, yet the burn keeps threads running until it is
    // stopped.
    EXPECT_GT(ThreadCount(), threads);
    EXPECT_EQ(Text(api.BurnStop()), "null");
    // Compared right after the reply without any waiting: BurnStop must not return before the
    // threads of the burn have ended.
    EXPECT_EQ(ThreadCount(), threads);

    EXPECT_EQ(Text(api.Exit()), "null");
    const std::string log = TestSupport::ReadFile(Dir() / "applogs" / "applogs.txt");
    EXPECT_NE(log.find("[info] [Main] Start!"), std::string::npos) << log;
    EXPECT_NE(log.find("[info] [Main] TARN_API_BURN_STOP!"), std::string::npos) << log;
}

// A burn started through the JSON family and stopped half way: the device's
// port is let go and no thread of the burn is left.
TEST_F(JsonApiTest, BurnStopMidBurnLeavesNothingRunning) {
    PrepareLiveBurn();
    // Taken after the settings are loaded and before the burn starts, as the number to which
    // BurnStop must return.
    const size_t threads = ThreadCount();
    // The delay of 3000 ms holds the burn in the middle of the app, which leaves time for BurnStop
    // to arrive while the device still owes an answer.
    SimHarness::SimProcess sim(Dir(), "COM7", {"--delay=0x02:8:3000", "--exit-on-close=300"});
    StartLiveBurn(sim);

    EXPECT_EQ(Text(api.BurnStop()), "null");
    // The count is read at once, so a thread still waiting for the late answer would be noticed.
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(sim.WaitExit(10000), 0);  // the port was closed
    EXPECT_EQ(Text(api.Exit()), "null");
}

// A front end that ends while a job runs, without BURN_STOP, with or without
// EXIT: the process exits cleanly, nothing touches freed memory on the way
// (the sanitizer builds turn that into another exit status).
TEST_F(JsonApiTest, ProcessEndsMidBurnWithoutStop) {
    // In this style the child process starts the test binary afresh instead of going on from a
    // bare fork, which would copy only the calling thread. The child therefore runs SetUp itself,
    // with its own directory, library and empty g_progress.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool callExit : {false, true}) {
        // The block runs only in the child. std::exit runs the exit handlers and destroys globals
        // while the burn is still active, which is the moment under test; it does not unwind, so
        // the sim object and the fixture are not destroyed first.
        EXPECT_EXIT(
            {
                PrepareLiveBurn();
                SimHarness::SimProcess sim(Dir(), "COM7", {"--delay=0x02:8:3000", "--exit-on-close=300"});
                StartLiveBurn(sim);
                if (callExit) static_cast<void>(api.Exit());
                std::exit(0);
            },
            testing::ExitedWithCode(0), "")
            << (callExit ? "with EXIT" : "without EXIT");
    }
}

}  // namespace
