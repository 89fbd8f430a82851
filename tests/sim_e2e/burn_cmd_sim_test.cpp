// SPDX-License-Identifier: Apache-2.0
// BurnCmd against tarn_sim: a real child process attached through ports.d,
// reached through SerialPortConnection and the Linux serial layer.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "burn/burn_cmd.h"
#include "burn/uid_log.h"
#include "common/file_contents.h"
#include "common/sim_process.h"
#include "common/temp_dir.h"
#include "connection/connection.h"
#include "os_wrapper/serial/serial.h"
#include "raw_line.h"
#include "support/error_code.h"

using namespace SimHarness;
using TestSupport::TempDir;

namespace {

// BurnCmd is driven against a simulator process through the same serial path a real device would
// use. The fixture points the serial layer at a ports.d directory of its own, starts the simulator
// there with the test's options, and gives BurnCmd a connection opened by port name. A test then
// sets the checksum mode, handshakes and connects before it sends further requests. Results are
// judged by the last code and receive buffer of BurnCmd, or by the JSON summary of the simulator.
// Failures that differ just in their values are rows of one table.
constexpr uint32_t kPort = 42;
constexpr uint32_t kWait = 5000;  // never reached: the reply ends the wait first
constexpr uint32_t kShort = 200;  // for the time-out cases

// The seed fixes the bytes, so a failing comparison can be repeated with the same data. Each draw
// is 32 bits wide and its low byte is kept.
Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(gen());
    return bytes;
}

class BurnCmdOnSim : public ::testing::Test {
protected:
    void SetUp() override {
        // Must precede Start, which opens the port by its name "COM42" and so depends on this
        // directory. The setting is static and outlives the test, so each fixture replaces it with
        // its own path.
        OSWrapper::Serials::SetPortMapDir((_config.Path() / "ports.d").string());
    }
    void TearDown() override {
        // The user of the port goes first, then the device behind it. A test that ended before the
        // simulator was created leaves _sim null.
        _cmd.reset();
        if (_sim) _sim->Stop();
    }

    // Starts the simulator and a started BurnCmd on its port.
    void Start(const std::vector<std::string>& options, uint32_t targetBaud = 115200, int uartBurn = 0) {
        _sim = std::make_unique<SimProcess>(_config.Path(), "COM" + std::to_string(kPort), options);
        ASSERT_TRUE(_sim->WaitReady());
        // The line is opened at 115200 whatever targetBaud says; the target goes to Init alone,
        // and a test moves to it by calling ChangeBaud.
        auto connection = std::make_shared<Connections::SerialPortConnection>(_sim->PortName(), 115200);
        _cmd = std::make_unique<Burn::BurnCmd>();
        ASSERT_TRUE(_cmd->Init(connection, kPort, targetBaud, uartBurn, nullptr));
        ASSERT_TRUE(_cmd->Start());
    }
    // The length is narrowed to 16 bits, so a payload may hold at most 65535 bytes. The reply's
    // code and data stay readable through _cmd afterwards.
    bool Send(uint16_t cmd, const Bytes& payload, uint32_t timeout = kWait) {
        return _cmd->Exchange("test", cmd, payload.data(), static_cast<uint16_t>(payload.size()), timeout).ok;
    }
    // The mode has to be in place before the handshake, whose reply already carries a checksum: 0
    // for the ROM, 1 for the downloader. Connect is skipped when the handshake fails.
    bool HandshakeAndConnect(uint32_t mode) {
        _cmd->SetChecksumMode(mode);
        return _cmd->Handshake(kWait) && _cmd->Connect(kWait);
    }
    // Whether the simulator has logged a request with this code (the summary
    // is rewritten after each one).
    bool SimSaw(uint16_t code) {
        // A summary that does not parse gives null, over which the loop runs zero times. The
        // answer is then false, and a caller that polls simply tries again.
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(_sim->SummaryText().c_str()), cJSON_Delete);
        const cJSON* request = nullptr;
        cJSON_ArrayForEach(request, cJSON_GetObjectItemCaseSensitive(json.get(), "requests")) {
            if (cJSON_GetObjectItemCaseSensitive(request, "code")->valuedouble == code) return true;
        }
        return false;
    }

    // Members are destroyed in reverse order, so the directory outlives both the simulator that
    // works in it and the command object.
    TempDir _config;
    std::unique_ptr<SimProcess> _sim;
    std::unique_ptr<Burn::BurnCmd> _cmd;
};

TEST_F(BurnCmdOnSim, LoadsAndLaunchesTheDownloaderThenTalksInSumMode) {
    Start({});
    ASSERT_TRUE(HandshakeAndConnect(0));
    Bytes downloader = RandomBytes(5000, 7);
    // The RAM form of 0x01 is an address followed by a size, both little-endian. The size 5000 is
    // 0x1388 and goes out as 88 13 00 00.
    Bytes start = U32(0x20000000);
    Bytes size = U32(static_cast<uint32_t>(downloader.size()));
    start.insert(start.end(), size.begin(), size.end());
    ASSERT_TRUE(Send(0x01, start));
    // 5000 bytes go out as 2048, 2048 and 904; std::min keeps the last chunk from running past the
    // end.
    for (size_t at = 0; at < downloader.size(); at += 2048)
        ASSERT_TRUE(
            Send(0x02, Bytes(downloader.begin() + at, downloader.begin() + std::min(downloader.size(), at + 2048))));
    ASSERT_TRUE(Send(0x03, {}));
    ASSERT_TRUE(Send(0x04, {}));
    // After 0x04 the downloader answers instead of the ROM, so the handshake is done afresh and in
    // sum mode.
    ASSERT_TRUE(HandshakeAndConnect(1));
    EXPECT_EQ(_cmd->LastOprCode(), 0x80u);
    _cmd.reset();
    std::string summary = _sim->SummaryText();
    EXPECT_NE(summary.find("\"stage\":\t\"downloader\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"received\":\t5000"), std::string::npos) << summary;
}

TEST_F(BurnCmdOnSim, PartitionWriteReadsBackByteForByte) {
    Start({"--stage=downloader"});
    ASSERT_TRUE(HandshakeAndConnect(1));
    Bytes image = RandomBytes(20000, 8);
    ASSERT_TRUE(_cmd->StartBurn("app", image.size(), kWait));
    // 20000 bytes make four chunks of 4096 and a last one of 3616.
    for (size_t at = 0; at < image.size(); at += 4096)
        ASSERT_TRUE(Send(0x02, Bytes(image.begin() + at, image.begin() + std::min(image.size(), at + 4096))));
    ASSERT_TRUE(Send(0x03, {}));

    ASSERT_TRUE(_cmd->StartBackup("app", kWait));
    ASSERT_EQ(_cmd->RecvLen(), 8u);
    uint64_t partitionSize = 0;
    std::memcpy(&partitionSize, _cmd->RecvBuffer(), 8);
    // The reply gives the size of the whole partition, 1 MiB, not the 20000 bytes just written.
    // The read loop therefore stops by the image's size.
    EXPECT_EQ(partitionSize, 0x100000u);
    Bytes back;
    while (back.size() < image.size()) {
        uint32_t ask = static_cast<uint32_t>(std::min<size_t>(4096, image.size() - back.size()));
        ASSERT_TRUE(_cmd->ReadData(ask, kWait, back.size()));
        // Checked before the copy below, which takes ask bytes from the receive buffer and relies
        // on that many being there.
        ASSERT_EQ(_cmd->RecvLen(), ask);
        back.insert(back.end(), _cmd->RecvBuffer(), _cmd->RecvBuffer() + ask);
    }
    EXPECT_TRUE(_cmd->EndRead(kWait));
    EXPECT_EQ(back, image);
}

// Quotes, commas and line ends of a UID reach the host unchanged (its UID
// log row escapes them).
TEST_F(BurnCmdOnSim, UidReplyCarriesAHostileUidWhole) {
    const std::string uid = "AB,\"C\"\r\nD";
    Start({"--stage=downloader", "--uid=" + uid});
    ASSERT_TRUE(HandshakeAndConnect(1));
    ASSERT_TRUE(Send(0x12, U32(0)));
    EXPECT_EQ(_cmd->Uid(), uid);
}

TEST_F(BurnCmdOnSim, ChangeBaudReachesTheDevice) {
    Start({"--stage=downloader"}, 921600, 1);
    ASSERT_TRUE(HandshakeAndConnect(1));
    ASSERT_TRUE(_cmd->ChangeBaud(kWait));
    EXPECT_TRUE(_cmd->Connect(kWait)) << "the line still works after the switch";
    _cmd.reset();
    // The closing bracket right after the number makes this prove that one change was logged, not
    // just that 921600 was among several.
    EXPECT_NE(_sim->SummaryText().find("\"baudChanges\":\t[921600]"), std::string::npos);
}

// One row of the failure table. expectedCode is compared with LastOprCode, which holds either a
// host-side error such as PCK_ERR_TIMEOUT or the code the device replied with, such as 0xB5.
struct FailureCase {
    const char* name;
    std::vector<std::string> options;
    uint16_t cmd;
    Bytes payload;
    uint32_t timeout;
    uint32_t expectedCode;
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one BurnCmdOnSim already has.
class BurnCmdOnSimFailures : public BurnCmdOnSim, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BurnCmdOnSimFailures, LeaveTheirCode) {
    const FailureCase& c = GetParam();
    std::vector<std::string> options = c.options;
    // Added to every row, so the whole table runs against the downloader and in sum mode.
    options.push_back("--stage=downloader");
    Start(options);
    ASSERT_TRUE(HandshakeAndConnect(1));
    EXPECT_FALSE(Send(c.cmd, c.payload, c.timeout));
    EXPECT_EQ(_cmd->LastOprCode(), c.expectedCode);
    EXPECT_TRUE(_cmd->Connect(kWait)) << "the port works on after the failure";
}

// The rows that expect a time-out wait just kShort, since their full wait is spent. InvalidSize
// asks for 0x10000 bytes, one more than the 16-bit length field of a frame can express.
INSTANTIATE_TEST_SUITE_P(
    Table, BurnCmdOnSimFailures,
    ::testing::Values(FailureCase{"CorruptedChecksum", {"--corrupt=0x37"}, 0x37, {}, kWait, Errors::PCK_ERR_DECODE},
                      FailureCase{"DroppedReply", {"--drop=0x37"}, 0x37, {}, kShort, Errors::PCK_ERR_TIMEOUT},
                      FailureCase{"LateReply", {"--delay=0x37:1:1000"}, 0x37, {}, kShort, Errors::PCK_ERR_TIMEOUT},
                      FailureCase{"InvalidSize", {}, 0x21, U32(0x10000), kWait, 0x8C},
                      FailureCase{"DeviceErrorCode", {"--error=0x0E:1:0xB2"}, 0x0E, {}, kWait, 0xB2},
                      FailureCase{"NoSuchPartition", {}, 0x0A, PartitionForm("nowhere", 0), kWait, 0xB5},
                      FailureCase{"MalformedPayload", {}, 0x0A, {}, kWait, 0x8C}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(BurnCmdOnSim, InvalidSizeReplyCarriesItsLength) {
    // The error is tied to 0x21, so opening the backup still succeeds and the refusal falls on the
    // data request.
    Start({"--stage=downloader", "--error=0x21:1:0x8C"});
    ASSERT_TRUE(HandshakeAndConnect(1));
    ASSERT_TRUE(_cmd->StartBackup("app", kWait));
    EXPECT_FALSE(_cmd->ReadData(4096, kWait, 0));
    EXPECT_EQ(_cmd->LastOprCode(), 0x8Cu);
    // The backup's opening reply carried 8 bytes; zero here shows that the length belongs to the
    // refusal and is not left over from before.
    EXPECT_EQ(_cmd->RecvLen(), 0u);
}

TEST_F(BurnCmdOnSim, NoFactoryPartitionIsRefused) {
    Start({"--stage=downloader", "--no-factory"});
    ASSERT_TRUE(HandshakeAndConnect(1));
    EXPECT_FALSE(_cmd->StartBackup("factory", kWait));
    // A partition absent by option gets the same code as a name the device does not know.
    EXPECT_EQ(_cmd->LastOprCode(), 0xB5u);
}

TEST_F(BurnCmdOnSim, StopEndsAPendingWait) {
    Start({"--stage=downloader", "--drop=0x37"});
    ASSERT_TRUE(HandshakeAndConnect(1));
    // The reply is dropped and the wait has no end, so nothing but Stop can finish this call. It
    // needs a thread of its own because Send blocks.
    auto pending = std::async(std::launch::async, [this] { return Send(0x37, {}, Burn::kWaitForever); });
    // The request has reached the device once its summary lists it.
    for (int i = 0; i < 1000 && !SimSaw(0x37); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(SimSaw(0x37));
    _cmd->Stop();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Whether Send returned true is not judged; get() would rethrow an exception from the other
    // thread.
    pending.get();
}

TEST_F(BurnCmdOnSim, RepliesSplitInSmallChunksComplete) {
    Start({"--stage=downloader", "--split=7:1"});
    ASSERT_TRUE(HandshakeAndConnect(1));
    ASSERT_TRUE(_cmd->StartBackup("calibration", kWait));
    // A 100-byte answer is 111 bytes on the wire with its framing, and must be put together from
    // several reads.
    ASSERT_TRUE(_cmd->ReadData(100, kWait, 0));
    EXPECT_EQ(_cmd->RecvLen(), 100u);
    EXPECT_EQ(Bytes(_cmd->RecvBuffer(), _cmd->RecvBuffer() + 100), Bytes(100, 0xFF));
}

}  // namespace
