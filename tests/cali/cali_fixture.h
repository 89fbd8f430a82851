// SPDX-License-Identifier: Apache-2.0
// A port's actions talking to a scripted device that holds a calibration and a
// factory partition, in a work directory of its own, for the calibration
// backup and write-back tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "burn/burn_action.h"
#include "burn/cali_backup.h"
#include "burn/cali_files.h"
#include "burn/uid_log.h"
#include "burn_cmd/fake_datalink.h"
#include "common/temp_dir.h"
#include "protocol/partition_form.h"
#include "support/byte_order.h"

namespace CaliTest {

namespace fs = std::filesystem;

constexpr uint32_t kPort = 7;
constexpr uint64_t kCaliSize = 200;  // not a multiple of the chunk
constexpr uint64_t kFactorySize = 100;
constexpr int kChunk = 64;

inline Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    return bytes;
}

// Answers the UID, backup start, read and end-of-read requests.
struct Device {
    std::string uid = "UID0001";
    std::map<std::string, Bytes> parts;  // a partition not here is answered with 181
    bool wideSize = false;               // the calibration size as a u64
    int oddReplyAt = 0;                  // this read request (from 1) gets oddBy bytes more or less
    int oddBy = -1;
    std::function<void(int)> onRead;     // told the number of each read request
    int starts = 0;
    int reads = 0;
    const Bytes* reading = nullptr;
    size_t offset = 0;

    Bytes Answer(const Request& request) {
        switch (request.cmd) {
            case Package::PCK_CMD_READ_UID: return DeviceFrame(Package::PCK_REP_UID, Bytes(uid.begin(), uid.end()));
            case Package::PCK_CMD_START_BACKUP: {
                ++starts;
                std::string id;
                uint64_t unused = 0;
                if (!Package::DecodePartitionForm(request.payload.data(), request.payload.size(), id, unused)) break;
                auto part = parts.find(id);
                if (part == parts.end()) return DeviceFrame(Package::PCK_REP_NO_PARTITION);
                reading = &part->second;
                offset = 0;
                Bytes size(wideSize && id == "calibration" ? 8 : 4);
                Support::PutLe(size.data(), reading->size(), size.size());
                return DeviceFrame(Package::PCK_REP_DATA, size);
            }
            case Package::PCK_CMD_READ: {
                if (onRead) onRead(reads + 1);
                size_t length = std::min<size_t>(Support::GetLe32(request.payload.data()), reading->size() - offset);
                if (++reads == oddReplyAt) length += oddBy;
                Bytes chunk(reading->begin() + offset, reading->begin() + offset + length);
                offset += length;
                return DeviceFrame(Package::PCK_REP_DATA, chunk);
            }
            case Package::PCK_CMD_END_READ: return DeviceFrame(Package::PCK_REP_ACK);
        }
        return {};
    }
};

struct TypeObserver : Burn::IProcObserver {
    std::mutex mutex;
    std::vector<unsigned> types;
    bool OnProgress(unsigned, const Burn::ProgressReport& report) override {
        const unsigned type = report.type;
        std::lock_guard<std::mutex> lock(mutex);
        if (type != MSG_DEVICE_UID && (types.empty() || types.back() != type)) types.push_back(type);
        return true;
    }
};

class CaliFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(workDir.empty());
        plan->settings.workDir = workDir.string();
        plan->settings.codeSize = kChunk;
        plan->settings.baud = 921600;
        plan->settings.uartBurn = true;
        plan->caliSize = kCaliSize;
        plan->factorySize = kFactorySize;
        device.parts = {{"calibration", Pattern(kCaliSize, 1)}, {"factory", Pattern(kFactorySize, 2)}};
        auto link = std::make_shared<FakeDataLink>();
        link->device = [this](const Bytes& written) { return device.Answer(ParseRequest(written)); };
        auto connection = std::make_shared<Connections::Connection>();
        connection->_datalink = link;
        ASSERT_TRUE(action.Init(kPort, plan, values, connection, &observer));
        ASSERT_TRUE(action.Start());
        ReadUid();
    }
    void TearDown() override { action.Stop(); }

    // Starts the device's row of the UID log.
    void ReadUid() {
        Burn::BurnFileItem item;
        ASSERT_TRUE(action.ReadUID(item));
    }
    bool BackupCali() {
        Burn::BurnFileItem item;
        return Burn::CaliBackup(cmd, *plan, values, &observer, kPort, stop).BackupCali(item);
    }
    fs::path File(const char* folder, const char* partition) const {
        return Burn::CaliFilePath(workDir.string(), folder, device.uid, partition);
    }
    static Bytes Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void Write(const fs::path& path, const Bytes& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // PARTCHANGE,BACKUPFILE,WRITEBACKCALI,RESULT of the last row of the UID log.
    std::string Fields() const {
        std::ifstream in(Burn::UidLogPath(workDir.string(), kPort), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string log = text.str();
        return log.size() < 13 ? log : log.substr(log.size() - 13, 11);
    }

    TestSupport::TempDir tempDir;
    const fs::path workDir{tempDir.Path()};
    Device device;
    TypeObserver observer;
    std::atomic<bool> stop{false};
    std::shared_ptr<Burn::BurnPlan> plan = std::make_shared<Burn::BurnPlan>();
    Burn::JobValues values;
    Burn::BurnAction action;
    Burn::BurnCmd& cmd = action.Cmd();
};

}  // namespace CaliTest
