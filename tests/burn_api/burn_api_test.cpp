// SPDX-License-Identifier: Apache-2.0
// Burning through the direct exports in one process, as a front end would:
// jobs that end every way a job can end, stops at each stage, a second start
// without a stop, and a cancelled wait. None of it may leave a thread or a
// file descriptor behind.
#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/burn_fixture.h"
#include "tarn_api.h"

namespace BurnTest {
namespace {

// What the library reported, gathered from its progress thread.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<unsigned, std::string>> seen;  // type, text

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        seen.clear();
    }
    bool WaitFor(unsigned type) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return Has(type, nullptr); });
    }
    bool Has(unsigned type, const char* text) {
        for (const auto& [t, x] : seen) {
            if (t == type && (text == nullptr || x == text)) return true;
        }
        return false;
    }
};
Reports reports;

void OnProgress(unsigned /*port*/, unsigned type, const char* text) {
    std::lock_guard<std::mutex> lock(reports.mutex);
    reports.seen.emplace_back(type, text);
    reports.changed.notify_all();
}

size_t Entries(const char* dir) {
    size_t count = 0;
    if (DIR* d = opendir(dir)) {
        while (const dirent* entry = readdir(d)) count += entry->d_name[0] != '.';
        closedir(d);
    }
    return count;
}
size_t Threads() { return Entries("/proc/self/task"); }
// Without the one the listing itself holds open.
size_t Descriptors() { return Entries("/proc/self/fd") - 1; }

// A job ends by itself, with the port's code; or the caller stops it at a
// stage the device is held in.
struct JobCase {
    const char* name;
    std::vector<std::string> sim;
    int stopAtType;  // 0: the job runs to its end
    int code;        // the port's last error afterwards
    const char* failure;  // TARN_API_GetLastErrorText after a job that ran to its end
};

const JobCase kJobCases[] = {
    {"success", {}, 0, 0, ""},
    {"error reply", {"--error=0x02:8:0x89"}, 0, 137,
     "job COM12: entry app: Send data (total 0x00003000 of app): 137 ERROR PART"},
    {"corrupt reply", {"--corrupt=0x02:8"}, 0, 264,
     "job COM12: entry app: Send data (total 0x00003000 of app): 264 DEC ERROR"},
    {"removed", {"--unplug-at=0x02:8"}, 0, 268,
     "job COM12: entry app: Send data (total 0x00003000 of app): 268 USB REMOVED"},
    {"stop in handshake", {"--delay=0x7E:0:400"}, MSG_HANDSHAKE, 268, ""},
    {"stop in read-back", {"--delay=0x21:2:1500"}, MSG_READ_START, 268, ""},
    {"stop in download", {"--delay=0x02:8:1500"}, MSG_DOWNLOAD_PERCENT, 268, ""},
};

class BurnApiTest : public BurnFixture {
protected:
    void SetUp() override {
        BurnFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(TARN_API_LoadConfig((Dir() / "tarn_cmd").c_str(), kPort));
        ASSERT_TRUE(TARN_API_LoadPkg((Dir() / kPackage).c_str(), "all"));
    }
    void TearDown() override { static_cast<void>(TARN_API_Exit()); }

    static constexpr int kPort = 12;

    void RunJob(const JobCase& c) {
        SCOPED_TRACE(c.name);
        reports.Clear();
        auto sim = Plug("COM" + std::to_string(kPort), c.sim);
        ASSERT_TRUE(TARN_API_StartBurn(kPort, 0, false, OnProgress));
        if (c.stopAtType != 0) {
            ASSERT_TRUE(reports.WaitFor(static_cast<unsigned>(c.stopAtType)));
            ASSERT_TRUE(TARN_API_Stop(kPort));
            EXPECT_EQ(TARN_API_GetLastError(kPort), c.code);
            return;
        }
        ASSERT_TRUE(TARN_API_WaitBurnDone(kPort));
        EXPECT_EQ(TARN_API_GetLastError(kPort), c.code);
        char text[256];
        EXPECT_EQ(TARN_API_GetLastErrorText(kPort, text, sizeof text), std::strlen(c.failure));
        EXPECT_STREQ(text, c.failure);
        // The removal itself is reported once the port watch has seen the
        // port go, which may come after the job's end.
        if (c.code == 268) {
            EXPECT_TRUE(reports.WaitFor(MSG_PORT_ERROR));
            EXPECT_TRUE(reports.Has(MSG_PORT_ERROR, "268"));
        }
        ASSERT_TRUE(TARN_API_Stop(kPort));
        EXPECT_TRUE(reports.Has(MSG_JOB_END, std::to_string(c.code).c_str()));
    }
};

// Each download reports each percentage once, rising to 100: a report per
// chunk would wake the callback's thread thousands of times per image.
TEST_F(BurnApiTest, EachDownloadReportsEachPercentageOnce) {
    // Packets of 1 KiB: the images take more than a hundred each.
    TestSupport::WriteFile(Dir() / "Setting.json", R"({"Setting": {"Level": "4", "MdlSize": "1024",
        "CodeSize": "1024", "BurnPortFilter": "Sim USB"}})");
    ASSERT_TRUE(TARN_API_LoadConfig((Dir() / "tarn_cmd").c_str(), kPort));
    RunJob(kJobCases[0]);
    std::lock_guard<std::mutex> lock(reports.mutex);
    std::vector<int> download;
    int downloads = 0;
    for (const auto& [type, text] : reports.seen) {
        if (type != MSG_DOWNLOAD_PERCENT) continue;
        const int percent = std::stoi(text);
        if (!download.empty()) {
            EXPECT_GT(percent, download.back()) << "download " << downloads;
        }
        download.push_back(percent);
        if (percent == 100) {
            ++downloads;
            download.clear();
        }
    }
    EXPECT_TRUE(download.empty()) << "a download ended below 100 %";
    EXPECT_GE(downloads, 3);  // the downloader, "app" and "fs"
}

TEST_F(BurnApiTest, FiftyJobsLeaveNoThreadOrDescriptorBehind) {
    for (const JobCase& c : kJobCases) RunJob(c);  // the process-wide parts are set up by now
    const size_t threads = Threads();
    const size_t descriptors = Descriptors();
    for (int i = 0; i < 50; ++i) {
        RunJob(kJobCases[i % std::size(kJobCases)]);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(Threads(), threads);
    EXPECT_EQ(Descriptors(), descriptors);
}

TEST_F(BurnApiTest, SecondStartWithoutAStopKeepsOneWatch) {
    ASSERT_TRUE(TARN_API_StartBurn(kPort, 0, false, OnProgress));
    const size_t threads = Threads();
    ASSERT_TRUE(TARN_API_StartBurn(kPort, 0, false, OnProgress));
    EXPECT_EQ(Threads(), threads);
    auto sim = Plug("COM12");
    ASSERT_TRUE(TARN_API_WaitBurnDone(kPort));
    EXPECT_EQ(TARN_API_GetLastError(kPort), 0);
    ASSERT_TRUE(TARN_API_Stop(kPort));
    ExpectBurned(*sim);
}

// A cancel ends a wait that has no job yet; the port keeps "no code" (266).
TEST_F(BurnApiTest, CancelEndsAWaitWithoutADevice) {
    ASSERT_TRUE(TARN_API_StartBurn(kPort, 0, false, OnProgress));
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        TARN_API_CancelBurn();
    });
    ASSERT_TRUE(TARN_API_WaitBurnDone(kPort));
    canceller.join();
    EXPECT_EQ(TARN_API_GetLastError(kPort), 266);
    ASSERT_TRUE(TARN_API_Stop(kPort));

    // The cancel was that burn's: the next burn's wait waits until its own.
    ASSERT_TRUE(TARN_API_StartBurn(kPort, 0, false, OnProgress));
    const auto started = std::chrono::steady_clock::now();
    std::thread second([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        TARN_API_CancelBurn();
    });
    ASSERT_TRUE(TARN_API_WaitBurnDone(kPort));
    second.join();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(450));
    ASSERT_TRUE(TARN_API_Stop(kPort));
}

// A second start in one process takes the filter of its settings alone: a
// device on a port the narrowed filter leaves out is not burned.
TEST_F(BurnApiTest, SecondStartUsesTheCurrentPortFilterOnly) {
    ASSERT_TRUE(TARN_API_StartBurn(kPort, 0, false, OnProgress));
    ASSERT_TRUE(TARN_API_Stop(kPort));
    WriteSettings(R"("BurnPortFilter": "Other Vendor")");
    ASSERT_TRUE(TARN_API_LoadConfig((Dir() / "tarn_cmd").c_str(), kPort));
    auto sim = Plug("COM" + std::to_string(kPort));
    ASSERT_TRUE(TARN_API_StartBurn(kPort, 0, false, OnProgress));
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        TARN_API_CancelBurn();
    });
    ASSERT_TRUE(TARN_API_WaitBurnDone(kPort));
    canceller.join();
    EXPECT_EQ(TARN_API_GetLastError(kPort), 266) << "the device was burned";
    ASSERT_TRUE(TARN_API_Stop(kPort));
    EXPECT_NE(sim->SummaryText().find("\"bytesReceived\":\t0,"), std::string::npos) << "the port was opened";
}

}  // namespace
}  // namespace BurnTest
