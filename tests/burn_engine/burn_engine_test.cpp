// SPDX-License-Identifier: Apache-2.0
// The burn engine in one process: the manager, its jobs, their actions and
// the command layer, driven by a port source of the test's own and devices
// behind fake data links. A plug-in is burned, a pull-out mid-burn ends the
// job as removed, two ports burn at once, and a stop ends what runs.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "burn/burn_manager.h"
#include "common/file_contents.h"
#include "common/temp_dir.h"
#include "fake_datalink.h"
#include "support/error_code.h"

namespace {

constexpr uint32_t kChunk = 1024;
const char* const kFriendly = "Fake USB Download Port";

// Ports come and go when the test says so.
class TestPorts : public Connections::ConnectionMonitor {
public:
    Errors::Failure Start() override { return {}; }
    void Stop() override {}
    void Plug(const std::string& name, std::shared_ptr<DataLinks::DataLink> link) {
        auto connection = std::make_shared<Connections::Connection>();
        connection->_datalink = std::move(link);
        OnNotify(std::make_shared<Connections::NotifyInfo>(
            Connections::NotifyInfo{name, std::string(kFriendly) + " (" + name + ")", Connections::Up, connection}));
    }
    void Unplug(const std::string& name) {
        OnNotify(std::make_shared<Connections::NotifyInfo>(
            Connections::NotifyInfo{name, std::string(kFriendly) + " (" + name + ")", Connections::Down, nullptr}));
    }
};

// A device that answers the boot ROM's handshake and acknowledges every
// request, keeping the data it was sent; from the packet given on it stops
// answering, as a device pulled out does.
struct Device {
    std::shared_ptr<FakeDataLink> link = std::make_shared<FakeDataLink>();
    std::mutex mutex;
    std::string stored;
    size_t silentFromPacket = SIZE_MAX;
    size_t packets = 0;

    Device() {
        link->device = [this](const Bytes& written) {
            const Request request = ParseRequest(written);
            std::lock_guard<std::mutex> lock(mutex);
            if (request.cmd == Package::PCK_CMD_HANDSHAKE) return DeviceFrame(Package::PCK_REP_HANDSHAKE, {}, 0);
            if (request.cmd == Package::PCK_CMD_MIDST_BURN) {
                if (packets++ >= silentFromPacket) return Bytes{};
                stored.append(request.payload.begin(), request.payload.end());
            }
            return DeviceFrame(Package::PCK_REP_ACK, {}, 0);
        };
    }
    std::string Stored() {
        std::lock_guard<std::mutex> lock(mutex);
        return stored;
    }
};

// The codes the jobs end with, and the text of their failures, per port.
class JobEnds : public Burn::IJobObserver, public Burn::IProcObserver {
public:
    std::map<unsigned, int> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return _ends.size() >= count; });
        return _ends;
    }
    std::string FailureOf(unsigned port) {
        std::lock_guard<std::mutex> lock(_mutex);
        return _failures[port];
    }
    int OnJobEnd(unsigned port, int code, unsigned, const Errors::Failure& failure) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _ends[port] = code;
        _failures[port] = failure.Text();
        _changed.notify_all();
        return 0;
    }
    int OnJobStart(unsigned, int) override { return 0; }
    int OnFileStart(unsigned, const Burn::BurnFileItem&) override { return 0; }
    int OnFileEnd(unsigned, const Burn::BurnFileItem&, bool) override { return 0; }
    int OnJobClear(unsigned, int) override { return 0; }
    int OnActionStart(unsigned, const Burn::BurnFileItem&, std::string) override { return 0; }
    int OnActionEnd(unsigned, const Burn::BurnFileItem&, std::string, int) override { return 0; }
    bool OnProgress(unsigned, const Burn::ProgressReport&) override { return true; }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::map<unsigned, int> _ends;
    std::map<unsigned, std::string> _failures;
};

class BurnEngineTest : public testing::Test {
protected:
    void SetUp() override {
        image = std::string(5 * kChunk + 17, '\0');
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + i / 251);
        TestSupport::WriteFile(dir / "boot.img", image);

        Burn::PlanSettings settings;
        settings.workDir = dir.Path().string();
        settings.portFilter = kFriendly;
        settings.baud = 115200;
        settings.codeSize = kChunk;
        Burn::BurnFileItem rom;
        rom.name = "rom";
        rom.type = Burn::EntryType::Init;
        Burn::BurnFileItem boot;
        boot.name = "boot";
        boot.type = Burn::EntryType::Code;
        boot.part_id = "boot";
        boot.path = (dir / "boot.img").string();
        boot.has_file = true;
        boot.size = image.size();
        ASSERT_TRUE(manager.Init(Burn::MakeBurnPlan(settings, 0, 0, {rom, boot}), &ends, &ends));
    }
    void TearDown() override { manager.StopAll(); }

    // Watches COM9 and plugs device into it; returns once its job waits for
    // the answer to its first packet, which never comes.
    void PlugSilentDevice(Device& device) {
        ASSERT_TRUE(manager.Start(9));
        device.silentFromPacket = 0;
        ports->Plug("COM9", device.link);
        device.link->WaitForWrites(4);
    }

    TestSupport::TempDir dir;
    std::string image;
    std::shared_ptr<TestPorts> ports = std::make_shared<TestPorts>();
    Burn::BurnManager manager{[this] { return ports; }};
    JobEnds ends;
};

TEST_F(BurnEngineTest, PluggedDeviceIsBurned) {
    ASSERT_TRUE(manager.Start(9));
    Device device;
    ports->Plug("COM8", Device().link);  // not the watched port
    ports->Plug("COM9", device.link);
    EXPECT_EQ(ends.WaitFor(1), (std::map<unsigned, int>{{9, 0}}));
    manager.WaitJob(9);
    EXPECT_EQ(manager.GetLastError(9), 0);
    EXPECT_EQ(ends.FailureOf(9), "");
    EXPECT_EQ(device.Stored(), image);
    EXPECT_EQ(manager.JobsStarted(), 1u);
}

TEST_F(BurnEngineTest, DevicePulledOutMidBurnEndsAsRemoved) {
    ASSERT_TRUE(manager.Start(9));
    Device device;
    device.silentFromPacket = 2;
    ports->Plug("COM9", device.link);
    device.link->WaitForWrites(6);  // handshake, connect, start, two packets answered, the third not
    ports->Unplug("COM9");
    EXPECT_EQ(ends.WaitFor(1).at(9), static_cast<int>(Errors::PCK_ERR_USB_REMOVED));
    EXPECT_EQ(manager.GetLastError(9), static_cast<int>(Errors::PCK_ERR_USB_REMOVED));
    // The chain says which job, which entry and which step, down to the code.
    EXPECT_EQ(ends.FailureOf(9), "job COM9: entry boot: Send data (total 0x00000C00 of boot): 268 USB REMOVED");
    EXPECT_EQ(device.Stored(), image.substr(0, 2 * kChunk));
}

// The port source reports a port up again while its job runs (the poller
// does after its first scan, and after a listing that failed): the same
// device, neither burned twice nor a failure of the port that would stand
// in for the job's own when it ends.
TEST_F(BurnEngineTest, UpReportedAgainWhileTheJobRunsIsNoFailure) {
    Device device;
    PlugSilentDevice(device);
    ports->Plug("COM9", device.link);
    ports->Unplug("COM9");  // handled after the repeat: the reports keep their order
    EXPECT_EQ(ends.WaitFor(1).at(9), static_cast<int>(Errors::PCK_ERR_USB_REMOVED));
    EXPECT_EQ(manager.GetLastError(9), static_cast<int>(Errors::PCK_ERR_USB_REMOVED));
    EXPECT_EQ(manager.LastFailureText(9), "");
    EXPECT_EQ(manager.JobsStarted(), 1u);
}

TEST_F(BurnEngineTest, TwoPortsBurnAtOnce) {
    manager.startConnectionMonitor("");
    Device first;
    Device second;
    ports->Plug("COM3", first.link);
    ports->Plug("COM4", second.link);
    EXPECT_EQ(ends.WaitFor(2), (std::map<unsigned, int>{{3, 0}, {4, 0}}));
    EXPECT_EQ(first.Stored(), image);
    EXPECT_EQ(second.Stored(), image);
    EXPECT_EQ(manager.JobsStarted(), 2u);
}

TEST_F(BurnEngineTest, StopEndsARunningJob) {
    Device device;
    PlugSilentDevice(device);
    manager.StopAll();
    // Stopped, not removed: the device is still there.
    EXPECT_EQ(ends.WaitFor(1).at(9), static_cast<int>(Errors::PCK_ERR_CANCEL));
    EXPECT_FALSE(manager.Watching());
    EXPECT_EQ(manager.GetJobNum(), 0u);
    EXPECT_EQ(manager.GetLastError(9), static_cast<int>(Errors::PCK_ERR_CANCEL));
    EXPECT_EQ(device.Stored(), "");
}

TEST_F(BurnEngineTest, EntryOfATypeWithoutStepsEndsTheJob) {
    // "code" is not "CODE": a type the burn does not know has no steps, and
    // its entry ends the job before a byte of it is sent.
    Burn::PlanSettings settings;
    settings.workDir = dir.Path().string();
    settings.portFilter = kFriendly;
    settings.baud = 115200;
    Burn::BurnFileItem rom;
    rom.type = Burn::EntryTypeOf("INIT");
    Burn::BurnFileItem odd = rom;
    odd.name = "odd";
    odd.type = Burn::EntryTypeOf("code");
    ASSERT_TRUE(manager.Init(Burn::MakeBurnPlan(settings, 0, 0, {rom, odd}), &ends, &ends));
    ASSERT_TRUE(manager.Start(9));
    Device device;
    ports->Plug("COM9", device.link);
    EXPECT_EQ(ends.WaitFor(1).at(9), static_cast<int>(Errors::PCK_ERR_UNKNOWN));
    EXPECT_EQ(device.Stored(), "");
}

}  // namespace
