// SPDX-License-Identifier: Apache-2.0
// A processor fault while a reply is taken apart, planted by the test build
// while the receiver's lock is held: the port must end with an error at
// once, not hang the sender, the next request or the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "burn/burn_cmd.h"
#include "burn_cmd/fake_datalink.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "support/error_code.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kFaultByte = 0xEE;  // the test build faults on a chunk starting with it
constexpr uint32_t kLong = 10000;     // never reached unless the fault went unnoticed

// Whichever thread reads the chunk: the sender while its request waits, or
// the receive thread between requests.
TEST(ReceiveThreadFault, EndsThePortWithAnErrorInsteadOfHanging) {
    struct Case {
        const char* name;
        bool betweenRequests;
    };
    for (const Case c : {Case{"read by the waiting sender", false}, Case{"read by the receive thread", true}}) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir temp;
        const fs::path& dir = temp.Path();
        const fs::path previous = fs::current_path();
        fs::current_path(dir);  // the crash record goes below the current directory
        TestSupport::LogCapture log;

        auto link = std::make_shared<FakeDataLink>();
        auto connection = std::make_shared<Connections::Connection>();
        connection->_datalink = link;
        Bytes faulting = {kFaultByte};
        const Bytes frame = DeviceFrame(Package::PCK_REP_ACK);
        faulting.insert(faulting.end(), frame.begin(), frame.end());
        if (!c.betweenRequests) link->device = [&](const Bytes&) { return faulting; };
        {
            Burn::BurnCmd cmd;
            ASSERT_TRUE(cmd.Init(connection, 3, 115200, 0, nullptr));
            ASSERT_TRUE(cmd.Start());
            const auto start = std::chrono::steady_clock::now();
            if (c.betweenRequests) {
                link->Inject(faulting);
                while (!log.Contains("An exception occurred") &&
                       std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kLong / 2)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                ASSERT_TRUE(log.Contains("An exception occurred"));  // before any request
            }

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
}

}  // namespace
