// tarn_pack through its real binary: create from a manifest, info, verify, extract.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>

#include "package_fixture.h"
#include "tool_runner.h"

namespace PackageTest {
namespace {

const std::string kTool = Quote(std::string(TARN_BIN_DIR) + "/tarn_pack");

class TarnPackTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "images");
        WriteFile(dir / "images" / "fdl.bin", "downloader");
        WriteFile(dir / "images" / "boot.img", std::string(3000, 'b'));
        WriteFile(dir / "composition.json", R"({"tool":"test"})");
        WriteFile(dir / "manifest.json", R"({
  "project": "demo",
  "members": [
    {"id": "fdl", "type": "DL", "file": "images/fdl.bin", "base": "0x80000000"},
    {"id": "boot", "type": "CODE", "file": "images/boot.img", "base": 4096, "size": "0x100000", "part_id": "boot"},
    {"id": "nv", "type": "ERASEPART", "part_id": "nv", "erase": 2, "select": 0}
  ]
})");
    }

    RunResult Tool(const std::string& arguments) { return PackageTest::Run(kTool + " " + arguments + " 2>&1"); }

    TempDir dir;
};

TEST_F(TarnPackTest, CreatesPackagesThatCheckAndExtract) {
    for (const char* auth : {"none", "md5", "crc16"}) {
        SCOPED_TRACE(auth);
        const std::string pkg = Quote((dir / (std::string(auth) + ".pkg")).string());
        RunResult created = Tool("create " + Quote((dir / "manifest.json").string()) + " " + pkg + " --auth " + auth +
                                 " --composition " + Quote((dir / "composition.json").string()));
        ASSERT_EQ(created.status, 0) << created.output;

        RunResult info = Tool("info " + pkg);
        ASSERT_EQ(info.status, 0) << info.output;
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(info.output.c_str()), cJSON_Delete);
        ASSERT_TRUE(json) << info.output;
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(json.get(), "check")));
        const cJSON* head = cJSON_GetObjectItem(json.get(), "head");
        EXPECT_STREQ(cJSON_GetObjectItem(head, "project")->valuestring, "demo");
        EXPECT_EQ(cJSON_GetObjectItem(head, "pac_size")->valuedouble, 136 + 3 * 464 + 10 + 3000 + 15);
        const cJSON* boot = cJSON_GetArrayItem(cJSON_GetObjectItem(json.get(), "members"), 1);
        EXPECT_EQ(cJSON_GetObjectItem(boot, "base")->valuedouble, 4096);
        EXPECT_EQ(cJSON_GetObjectItem(boot, "size")->valuedouble, 0x100000);
        EXPECT_EQ(cJSON_GetObjectItem(boot, "code_size")->valuedouble, 3000);
        EXPECT_EQ(cJSON_GetObjectItem(boot, "flag")->valuedouble, 1) << "a member with a file defaults to flag 1";
        const cJSON* nv = cJSON_GetArrayItem(cJSON_GetObjectItem(json.get(), "members"), 2);
        EXPECT_EQ(cJSON_GetObjectItem(nv, "flag")->valuedouble, 0);
        EXPECT_EQ(cJSON_GetObjectItem(nv, "erase")->valuedouble, 2);

        EXPECT_EQ(Tool("verify " + pkg).status, 0);
        const fs::path out = dir / (std::string("out_") + auth);
        RunResult extracted = Tool("extract " + pkg + " " + Quote(out.string()));
        ASSERT_EQ(extracted.status, 0) << extracted.output;
        EXPECT_EQ(ReadFile(out / "boot.img"), std::string(3000, 'b'));
        EXPECT_TRUE(fs::exists(out / "pkg_composition.json"));
        SaveFuzzSeed(dir / (std::string(auth) + ".pkg"), std::string("tool_") + auth + ".pkg");
    }

    std::string bytes = ReadFile(dir / "md5.pkg");
    bytes[136 + 3 * 464 + 5] ^= 1;
    WriteFile(dir / "md5.pkg", bytes);
    RunResult verify = Tool("verify " + Quote((dir / "md5.pkg").string()));
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.output.find("check pkg auth fail"), std::string::npos) << verify.output;
    RunResult info = Tool("info " + Quote((dir / "md5.pkg").string()));
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.output.find("\"check\":\tfalse"), std::string::npos) << info.output;
    EXPECT_NE(Tool("extract " + Quote((dir / "md5.pkg").string()) + " " + Quote((dir / "x").string())).status, 0);
}

TEST_F(TarnPackTest, RejectsBadManifestsAndArguments) {
    struct {
        const char* name;
        std::string manifest;
        std::string expected;
    } cases[] = {
        {"unknown key", R"({"project":"p","members":[{"id":"a","type":"CODE","fiel":"x"}]})", "unknown member key \"fiel\""},
        {"missing file", R"({"project":"p","members":[{"id":"a","type":"CODE","file":"nope.img"}]})", "cannot read"},
        {"bad number", R"({"project":"p","members":[{"id":"a","type":"CODE","base":"12kb"}]})", "\"base\" is not a valid number"},
        {"negative", R"({"project":"p","members":[{"id":"a","type":"CODE","size":-1}]})", "\"size\" is not a valid number"},
        {"no type", R"({"project":"p","members":[{"id":"a"}]})", "\"id\" and \"type\""},
        {"not json", "members:", "is not a JSON object"},
        {"id too long", R"({"project":"p","members":[{"id":"0123456789012345678901234567890123","type":"CODE"}]})",
         "text too long for id:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "bad.json", c.manifest);
        RunResult result = Tool("create " + Quote((dir / "bad.json").string()) + " " + Quote((dir / "bad.pkg").string()));
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
    }
    EXPECT_EQ(Tool("create " + Quote((dir / "manifest.json").string()) + " x.pkg --auth sha1").status, 2);
    EXPECT_EQ(Tool("frobnicate").status, 2);
    EXPECT_EQ(Tool("verify " + Quote((dir / "none.pkg").string())).status, 1);
}

}  // namespace
}  // namespace PackageTest
