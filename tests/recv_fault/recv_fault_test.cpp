// SPDX-License-Identifier: Apache-2.0
// A processor fault on the receive thread, planted by the test build while
// the receiver's lock is held: the port must end with an error at once, not
// hang the sender, the next request or the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "burn/burn_cmd.h"
#include "burn_cmd/fake_datalink.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "support/error_code.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kFaultByte = 0xEE;  // the test build faults on a chunk starting with it
constexpr uint32_t kLong = 10000;     // never reached unless the fault went unnoticed

TEST(ReceiveThreadFault, EndsThePortWithAnErrorInsteadOfHanging) {
    TestSupport::TempDir temp;
    const fs::path& dir = temp.Path();
    const fs::path previous = fs::current_path();
    fs::current_path(dir);  // the crash record goes below the current directory
    TestSupport::LogCapture log;

    auto link = std::make_shared<FakeDataLink>();
    auto connection = std::make_shared<Connections::Connection>();
    connection->_datalink = link;
    link->device = [](const Bytes&) {
        Bytes answer = {kFaultByte};
        const Bytes frame = DeviceFrame(Package::PCK_REP_ACK);
        answer.insert(answer.end(), frame.begin(), frame.end());
        return answer;
    };
    {
        Burn::BurnCmd cmd;
        ASSERT_TRUE(cmd.Init(connection, 3, 115200, 0, nullptr));
        ASSERT_TRUE(cmd.Start());

        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(cmd.Connect(kLong));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLong / 2));
        EXPECT_EQ(cmd.LastOprCode(), Errors::PCK_ERR_UNKNOWN);

        // Later requests fail at once, before they write anything.
        const size_t writes = link->Writes().size();
        cmd.SetChecksumMode(0);
        EXPECT_FALSE(cmd.Handshake(kLong));
        EXPECT_EQ(cmd.LastOprCode(), Errors::PCK_ERR_UNKNOWN);
        EXPECT_EQ(link->Writes().size(), writes);
        cmd.Stop();
    }
    EXPECT_TRUE(log.Contains("[RecvThread] An exception occurred. Dump file created."));
    EXPECT_TRUE(fs::exists(dir / "dump") && !fs::is_empty(dir / "dump"));
    fs::current_path(previous);
}

}  // namespace
