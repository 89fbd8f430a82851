// SPDX-License-Identifier: Apache-2.0
// Devices given their own identity image through TARN_API_SetIdentitySource,
// burned into tarn_sim: the flash holds the caller's bytes, a refusal
// leaves the device untouched, and the identity partition is read back on
// every device, with or without verify.
#include <cstdio>
#include <mutex>

#include "common/burn_fixture.h"
#include "common/file_contents.h"
#include "tarn_api.h"

namespace BurnTest {
namespace {

constexpr int kPort = 14;
constexpr size_t kTemplateSize = 32;

// The caller's side: every answer is kept, and a refusal can be asked for.
struct Caller {
    std::mutex mutex;
    std::vector<std::string> uids;
    std::vector<std::vector<uint8_t>> templates;
    bool refuse = false;
};
Caller caller;

// The device's image: its UID over the start of the template.
int GiveIdentity(unsigned /*port*/, const char* uid, unsigned char* image, unsigned size, char* refusal,
                 unsigned refusalLength) {
    std::lock_guard<std::mutex> lock(caller.mutex);
    caller.uids.emplace_back(uid);
    caller.templates.emplace_back(image, image + size);
    if (caller.refuse) {
        std::snprintf(refusal, refusalLength, "the pool of field \"serial\" has run out");
        return 1;
    }
    for (size_t i = 0; uid[i] != '\0' && i < size; ++i) image[i] = static_cast<unsigned char>(uid[i]);
    return 0;
}

void IgnoreProgress(unsigned, unsigned, const char*) {}

class IdentityBurnTest : public BurnFixture {
protected:
    void SetUp() override {
        BurnFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        TestSupport::WriteFile(Dir() / "identity.bin", std::string(kTemplateSize, '\xEE'));
        MakePackage(R"({"project": "flow", "members": [
            {"id": "init", "type": "INIT"},
            {"id": "fdl", "type": "DL", "file": "fdl.bin", "base": "0x80000000"},
            {"id": "app", "type": "CODE", "file": "app.bin", "part_id": "app", "size": "0x100000"},
            {"id": "identity", "type": "CODE", "file": "identity.bin", "part_id": "identity", "size": "0x1000"}]})");
        ASSERT_FALSE(HasFatalFailure());
        TestSupport::WriteFile(Dir() / "flash.json", R"({"partitions": [{"id": "ptable", "size": 4096},
            {"id": "calibration", "size": 65536}, {"id": "factory", "size": 65536},
            {"id": "app", "size": 1048576, "file": "app_before.bin"}, {"id": "identity", "size": 4096}]})");
        ASSERT_TRUE(TARN_API_LoadConfig((Dir() / "tarn_cmd").c_str(), kPort));
        ASSERT_TRUE(TARN_API_LoadPkg((Dir() / kPackage).c_str(), ""));
        ASSERT_TRUE(TARN_API_SetIdentitySource("identity", GiveIdentity));
        std::lock_guard<std::mutex> lock(caller.mutex);
        caller.uids.clear();
        caller.templates.clear();
        caller.refuse = false;
    }
    void TearDown() override { static_cast<void>(TARN_API_Exit()); }

    // Burns one device with uid; answers the port's result and the
    // partitions the device holds afterwards (from its flash directory).
    int BurnDevice(const std::string& uid, std::vector<std::string> faults = {}) {
        const fs::path flashDir = Dir() / ("flash-" + uid);
        faults.push_back("--uid=" + uid);
        faults.push_back("--flash-dir=" + flashDir.string());
        auto sim = Plug("COM" + std::to_string(kPort), faults);
        EXPECT_TRUE(TARN_API_StartBurn(kPort, 0, false, IgnoreProgress));
        EXPECT_TRUE(TARN_API_WaitBurnDone(kPort));
        const int code = TARN_API_GetLastError(kPort);
        char why[1024];
        TARN_API_GetLastErrorText(kPort, why, sizeof why);
        _why = why;
        EXPECT_TRUE(TARN_API_Stop(kPort));
        _crcs = Partitions(*sim);
        sim->Stop();
        _identity = TestSupport::ReadFile(flashDir / "identity.bin");
        return code;
    }

    std::map<std::string, uint32_t> _crcs;
    std::string _identity;  // the identity partition's bytes as the device keeps them
    std::string _why;       // the port's last failure, as TARN_API_GetLastErrorText gives it
};

TEST_F(IdentityBurnTest, TheDeviceHoldsTheCallersImageByteForByte) {
    ASSERT_EQ(BurnDevice("DEV-7"), 0);
    {
        std::lock_guard<std::mutex> lock(caller.mutex);
        ASSERT_EQ(caller.uids, std::vector<std::string>{"DEV-7"});
        EXPECT_EQ(caller.templates.front(), std::vector<uint8_t>(kTemplateSize, 0xEE));
    }
    std::string expected = "DEV-7" + std::string(kTemplateSize - 5, '\xEE');
    ASSERT_GE(_identity.size(), kTemplateSize);
    EXPECT_EQ(_identity.substr(0, kTemplateSize), expected);
    EXPECT_EQ(_crcs.at("identity"), PartitionCrc(expected, 4096));
    EXPECT_EQ(_crcs.at("app"), PartitionCrc(app, 1048576));
}

TEST_F(IdentityBurnTest, ARefusedDeviceIsLeftAsItCame) {
    caller.refuse = true;
    EXPECT_EQ(BurnDevice("DEV-8"), 277);
    char text[64];
    TARN_API_TransformError(277, text, sizeof text);
    EXPECT_STREQ(text, "IDENTITY REFUSED");
    EXPECT_NE(_why.find(R"(TakeIdentity (the pool of field "serial" has run out): 277 IDENTITY REFUSED)"),
              std::string::npos)
        << _why;
    // Nothing was written: the old application and no identity.
    EXPECT_EQ(_crcs.at("app"), PartitionCrc(appBefore, 1048576));
    EXPECT_EQ(_crcs.at("identity"), PartitionCrc("", 4096));
}

TEST_F(IdentityBurnTest, TheIdentityIsReadBackWithoutVerify) {
    // A device that acknowledges writes and keeps nothing: the application
    // passes unread (no verify was asked for), the identity does not.
    EXPECT_EQ(BurnDevice("DEV-9", {"--lose-writes"}), 272);
}

// The JSON family's request reply as text ("" for none).
std::string IdentityRequest(const char* request, IdentityCallback callback) {
    char* reply = nullptr;
    TARN_API_IDENTITY_SOURCE(request, callback, &reply);
    const std::string text = reply ? reply : "";
    TARN_API_MESSAGE_RELEASE(reply);
    return text;
}

TEST_F(IdentityBurnTest, APackageWithoutTheIdentityMemberDoesNotStart) {
    ASSERT_TRUE(TARN_API_SetIdentitySource("serials", GiveIdentity));
    EXPECT_FALSE(TARN_API_StartBurn(kPort, 0, false, IgnoreProgress));
    ASSERT_TRUE(TARN_API_SetIdentitySource("", nullptr));
    EXPECT_FALSE(TARN_API_SetIdentitySource("identity", nullptr));

    // The same through the JSON family; a bad request changes nothing.
    const std::string invalid = R"({"Error":"Invalid message: can't be parsed! "})";
    EXPECT_EQ(IdentityRequest(R"({"partition": "serials"})", GiveIdentity), invalid);
    EXPECT_EQ(IdentityRequest(R"({"partition_id": "serials"})", nullptr), invalid);
    EXPECT_TRUE(TARN_API_StartBurn(kPort, 0, false, IgnoreProgress));
    EXPECT_TRUE(TARN_API_Stop(kPort));
    EXPECT_EQ(IdentityRequest(R"({"partition_id": "serials"})", GiveIdentity), "");
    EXPECT_FALSE(TARN_API_StartBurn(kPort, 0, false, IgnoreProgress));
}

}  // namespace
}  // namespace BurnTest
