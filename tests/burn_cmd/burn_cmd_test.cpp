// SPDX-License-Identifier: Apache-2.0
// BurnCmd against a scripted device behind a fake data link: the exchange
// rules (verdicts, time-outs, cancel, stop), the reply table and the
// payloads of the requests it builds.
#include "burn/burn_cmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <tuple>

#include "common/console_capture.h"
#include "common/file_contents.h"
#include "fake_datalink.h"
#include "protocol/reply_fit.h"
#include "support/error_code.h"

using Burn::BurnCmd;
using Support::ConsoleStream;

namespace {

constexpr uint32_t kPort = 9;
constexpr uint32_t kLong = 10000;  // never reached: the reply or a stop ends the wait first
constexpr uint32_t kShort = 50;

// Two replies in one read.
Bytes Joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class BurnCmdTest : public testing::Test {
protected:
    void SetUp() override {
        link = std::make_shared<FakeDataLink>();
        auto connection = std::make_shared<Connections::Connection>();
        connection->_datalink = link;
        ASSERT_TRUE(cmd.Init(connection, kPort, 921600, 1, nullptr));
    }
    void TearDown() override { cmd.Stop(); }
    // The device answers every request with the frame made by answer(request).
    void Answer(std::function<Bytes(const Request&)> answer) {
        link->device = [answer](const Bytes& written) { return answer(ParseRequest(written)); };
    }
    void AnswerAll(uint16_t reply, const Bytes& payload = {}, uint32_t mode = 1) {
        Answer([=](const Request&) { return DeviceFrame(reply, payload, mode); });
    }

    std::shared_ptr<FakeDataLink> link;
    BurnCmd cmd;
};

}  // namespace

// A handshake answer that comes after the host went on (the boot ROM answers
// every attempt, the host waits 8 ms for each) is not the next request's reply.
TEST_F(BurnCmdTest, LateHandshakeAnswerIsNotTheNextReply) {
    ASSERT_TRUE(cmd.Start());
    // The late answer is in before the device has read the request; its own
    // reply, a refusal, comes a moment later.
    std::thread refusal;
    Answer([this, &refusal](const Request& r) {
        if (r.cmd != Package::PCK_CMD_CONNECT) return Bytes{};
        link->Inject(DeviceFrame(Package::PCK_REP_HANDSHAKE, {}, 1));
        refusal = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            link->Inject(DeviceFrame(0xA3, {}, 1));
        });
        return Bytes{};
    });
    EXPECT_FALSE(cmd.Connect(kLong));
    EXPECT_EQ(cmd.LastOprCode(), 0xA3u);
    refusal.join();
}

TEST_F(BurnCmdTest, HandshakeAndConnectInBothChecksumModes) {
    for (uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        cmd.SetChecksumMode(mode);
        Answer([mode](const Request& r) {
            if (r.cmd == Package::PCK_CMD_HANDSHAKE) return DeviceFrame(Package::PCK_REP_HANDSHAKE, {}, mode);
            if (r.cmd == Package::PCK_CMD_CONNECT) return DeviceFrame(Package::PCK_REP_ACK, {}, mode);
            return Bytes{};
        });
        ASSERT_TRUE(cmd.Start());
        EXPECT_TRUE(cmd.Handshake(kLong));
        EXPECT_EQ(cmd.LastOprCode(), Package::PCK_REP_HANDSHAKE);
        EXPECT_TRUE(cmd.Connect(kLong));
        EXPECT_EQ(cmd.LastOprCode(), Package::PCK_REP_ACK);
        EXPECT_EQ(link->Writes().back(), DeviceFrame(Package::PCK_CMD_CONNECT, {}, mode));
        // A device answering in the other mode is not understood.
        AnswerAll(Package::PCK_REP_ACK, {}, 1 - mode);
        EXPECT_FALSE(cmd.Connect(kLong));
        EXPECT_EQ(cmd.LastOprCode(), Errors::PCK_ERR_DECODE);
        cmd.Stop();
    }
}

TEST_F(BurnCmdTest, TimeoutZeroOnlySendsAndCancelBlocksSending) {
    // Not even started: a send-only request needs no receive thread.
    ASSERT_TRUE(link->Open());
    const uint8_t param[4] = {};
    EXPECT_TRUE(cmd.Exchange("test", Package::PCK_CMD_RESET, param, 4, 0).ok);
    ASSERT_EQ(link->Writes().size(), 1u);
    EXPECT_EQ(ParseRequest(link->Writes()[0]).cmd, Package::PCK_CMD_RESET);

    static_cast<void>(cmd.Fail(Errors::PCK_ERR_CANCEL, "Stop"));
    EXPECT_FALSE(cmd.Exchange("test", Package::PCK_CMD_RESET, param, 4, 0).ok);
    EXPECT_FALSE(cmd.Connect(kLong));
    EXPECT_EQ(link->Writes().size(), 1u);
    EXPECT_EQ(cmd.LastOprCode(), Errors::PCK_ERR_CANCEL);
}

TEST_F(BurnCmdTest, ReplySplitOverManyReadsCompletesTheWait) {
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
    link->maxChunk = 7;
    AnswerAll(Package::PCK_REP_DATA, data);
    ASSERT_TRUE(cmd.Start());
    ASSERT_TRUE(cmd.ReadData(1000, kLong, 0));
    EXPECT_EQ(cmd.LastOprCode(), Package::PCK_REP_DATA);
    ASSERT_EQ(cmd.RecvLen(), 1000u);
    EXPECT_EQ(Bytes(cmd.RecvBuffer(), cmd.RecvBuffer() + 1000), data);
    EXPECT_EQ(ParseRequest(link->Writes()[0]).payload, (Bytes{0xE8, 0x03, 0, 0}));
}

TEST_F(BurnCmdTest, FailedRepliesAndTimeout) {
    ASSERT_TRUE(cmd.Start());
    Bytes corrupt = DeviceFrame(Package::PCK_REP_ACK, {1, 2});
    corrupt[8] ^= 0xFF;
    link->device = [corrupt](const Bytes&) { return corrupt; };
    EXPECT_FALSE(cmd.EndRead(kLong));
    EXPECT_EQ(cmd.LastOprCode(), Errors::PCK_ERR_DECODE);

    AnswerAll(Package::PCK_REP_INVALID_SIZE, {1, 2, 3, 4, 5});
    EXPECT_FALSE(cmd.ReadData(4096, kLong, 0));
    EXPECT_EQ(cmd.LastOprCode(), Package::PCK_REP_INVALID_SIZE);
    EXPECT_EQ(cmd.RecvLen(), 5u);

    AnswerAll(0xA3);  // a device error code
    EXPECT_FALSE(cmd.Connect(kLong));
    EXPECT_EQ(cmd.LastOprCode(), 0xA3u);

    // A frame without its end byte is incomplete: the wait runs out, and
    // the code says why rather than a bare time-out.
    Bytes truncated = DeviceFrame(Package::PCK_REP_ACK);
    truncated.back() = 0x00;
    link->device = [truncated](const Bytes&) { return truncated; };
    EXPECT_FALSE(cmd.Connect(kShort));
    EXPECT_EQ(cmd.LastOprCode(), Errors::PCK_ERR_INCOMPLETE_DATA);

    link->device = nullptr;  // dropped reply
    EXPECT_FALSE(cmd.Connect(kShort));
    EXPECT_EQ(cmd.LastOprCode(), Errors::PCK_ERR_TIMEOUT);

    // A reply arriving after its time-out is dropped by the next request.
    link->Inject(DeviceFrame(Package::PCK_REP_ACK));
    link->WaitUntilIdle();
    EXPECT_FALSE(cmd.Connect(kShort));
    EXPECT_EQ(cmd.LastOprCode(), Errors::PCK_ERR_TIMEOUT);
}

// Each reply code against each kind of request: only a reply of the
// request's own kind is a success; a success reply of another kind is a
// protocol error; a late handshake answer leaves the request waiting.
TEST_F(BurnCmdTest, ReplyKindMustFitTheRequest) {
    constexpr uint16_t kDeviceError = 0xA3;
    const std::vector<uint16_t> replies = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x8C, 0xB0, 0xB1, kDeviceError};
    struct Kind {
        const char* name;
        uint16_t request;
        std::vector<uint16_t> successes;
    };
    const std::vector<Kind> kinds = {
        {"handshake", Package::PCK_CMD_HANDSHAKE, {0x80, 0x81, 0x85}},
        {"data chunk", Package::PCK_CMD_MIDST_BURN, {0x80, 0x85}},
        {"table update", Package::PCK_CMD_UPDATE_PTABLE, {0x80, 0x85}},
        {"read", Package::PCK_CMD_READ, {0x82, 0x84}},
        {"backup start", Package::PCK_CMD_START_BACKUP, {0x82, 0x84}},
        {"UID", Package::PCK_CMD_READ_UID, {0x80, 0x83, 0x85}},
        {"table check", Package::PCK_CMD_CHECK_PTABLE, {0x80, 0x85, 0xB0, 0xB1}},
    };
    ASSERT_TRUE(cmd.Start());
    const uint8_t payload[4] = {4, 0, 0, 0};
    for (const Kind& kind : kinds) {
        for (uint16_t reply : replies) {
            SCOPED_TRACE(std::string(kind.name) + " answered by " + std::to_string(reply));
            cmd.ClearHandshakeAck();
            AnswerAll(reply, {'D', 'A', 'T', 'A'});
            const bool lateHandshake = reply == 0x81 && kind.request != Package::PCK_CMD_HANDSHAKE;
            const bool success = std::count(kind.successes.begin(), kind.successes.end(), reply) != 0;
            // A success reply of another kind is a protocol error.
            const bool wrongKind = !success && !lateHandshake && (reply < 0x86 || reply == 0xB0 || reply == 0xB1);
            EXPECT_EQ(cmd.Exchange("test", kind.request, payload, sizeof payload, lateHandshake ? kShort : kLong).ok,
                      success);
            const uint32_t code = lateHandshake ? uint32_t{Errors::PCK_ERR_TIMEOUT}
                                  : wrongKind   ? uint32_t{Errors::PCK_ERR_PROTOCOL}
                                                : uint32_t{reply};
            EXPECT_EQ(cmd.LastOprCode(), code);
            if (Package::IsReadRequest(kind.request) && success) {
                EXPECT_EQ(cmd.RecvLen(), 4u);
            }
            if (kind.request == Package::PCK_CMD_READ_UID && success) {
                EXPECT_EQ(cmd.Uid(), reply == 0x83 ? "DATA" : "");
            }
            link->WaitUntilIdle();
        }
    }
    EXPECT_EQ(cmd.DroppedReplies(), 0u);
}

// Replies that come when no request waits, or after the request has its
// answer, are dropped and counted; the first reply of a read answers.
TEST_F(BurnCmdTest, StrayRepliesAnswerNothing) {
    ASSERT_TRUE(cmd.Start());
    const Bytes ack = DeviceFrame(Package::PCK_REP_ACK);
    const Bytes refusal = DeviceFrame(0x89);
    // Before a request: the device answers nothing, the stray does not either.
    link->Inject(ack);
    link->WaitUntilIdle();
    EXPECT_EQ(cmd.DroppedReplies(), 1u);
    link->device = nullptr;
    EXPECT_FALSE(cmd.Connect(kShort));
    EXPECT_EQ(cmd.LastOprCode(), Errors::PCK_ERR_TIMEOUT);
    // An error and a stray acknowledgement in one read: the error answers.
    link->device = [&](const Bytes&) { return Joined(refusal, ack); };
    EXPECT_FALSE(cmd.Connect(kLong));
    EXPECT_EQ(cmd.LastOprCode(), 0x89u);
    link->WaitUntilIdle();
    EXPECT_EQ(cmd.DroppedReplies(), 2u);
    // ... and the other way round.
    link->device = [&](const Bytes&) { return Joined(ack, refusal); };
    EXPECT_TRUE(cmd.Connect(kLong));
    link->WaitUntilIdle();
    EXPECT_EQ(cmd.DroppedReplies(), 3u);
    // After an answer, between two requests: the next request gets its own.
    link->Inject(refusal);
    link->WaitUntilIdle();
    AnswerAll(Package::PCK_REP_ACK);
    EXPECT_TRUE(cmd.Connect(kLong));
    EXPECT_EQ(cmd.DroppedReplies(), 4u);
    // ... also when the next request follows at once, before the receive
    // thread would read again: the stray came first, so it is not its answer.
    link->Inject(refusal);
    EXPECT_TRUE(cmd.Connect(kLong));
    EXPECT_EQ(cmd.DroppedReplies(), 5u);
}

TEST_F(BurnCmdTest, StopFromAnotherThreadEndsAWaitAndJoins) {
    for (uint32_t timeout : {Burn::kWaitForever, kLong}) {
        ASSERT_TRUE(cmd.Start());
        AnswerAll(Package::PCK_REP_ACK);
        ASSERT_TRUE(cmd.Connect(kLong));  // leaves a true verdict behind
        link->device = nullptr;
        const size_t before = link->Writes().size();
        bool result = true;
        std::thread sender([&] { result = cmd.Connect(timeout).ok; });
        link->WaitForWrites(before + 1);
        cmd.Stop();
        sender.join();
        EXPECT_FALSE(result);
        EXPECT_FALSE(link->IsOpen());  // the receive thread was joined before the link closed
    }
}

TEST_F(BurnCmdTest, StopWithoutStartOnlyClearsStarted) {
    BurnCmd idle;
    idle.Stop();
    EXPECT_FALSE(link->IsOpen());
    EXPECT_EQ(link->Reads(), 0);
}

TEST_F(BurnCmdTest, ReceiveThreadEndsAfterFiveFailedReads) {
    link->readError = 5;  // EIO
    ASSERT_TRUE(cmd.Start());
    link->WaitForReads(5);
    AnswerAll(Package::PCK_REP_ACK);
    EXPECT_FALSE(cmd.Connect(kShort));
    EXPECT_EQ(cmd.LastOprCode(), Errors::PCK_ERR_TIMEOUT);
    EXPECT_EQ(link->Reads(), 5);
}

TEST_F(BurnCmdTest, LateHandshakeReplyCountsForTheNextAttempt) {
    ASSERT_TRUE(cmd.Start());
    EXPECT_FALSE(cmd.Handshake(kShort));
    link->Inject(DeviceFrame(Package::PCK_REP_HANDSHAKE));
    link->WaitUntilIdle();
    EXPECT_TRUE(cmd.Handshake(kLong));
    EXPECT_EQ(link->Writes().size(), 1u);  // answered without sending again
    // The acknowledgement is consumed: the next attempt sends and waits.
    EXPECT_FALSE(cmd.Handshake(kShort));
    EXPECT_EQ(link->Writes().size(), 2u);
    // Handshake attempts keep a reply split across them.
    const Bytes ack = DeviceFrame(Package::PCK_REP_HANDSHAKE);
    link->Inject(Bytes(ack.begin(), ack.begin() + 5));
    link->WaitUntilIdle();
    link->device = [&](const Bytes&) { return Bytes(ack.begin() + 5, ack.end()); };
    EXPECT_TRUE(cmd.Handshake(kLong));
}

TEST_F(BurnCmdTest, StartWithoutADataLinkSaysSoOnStandardOutputAndFails) {
    BurnCmd unlinked;
    ASSERT_TRUE(unlinked.Init(std::make_shared<Connections::Connection>(), kPort, 921600, 1, nullptr));
    TestSupport::ConsoleCapture console;
    EXPECT_FALSE(unlinked.Start());
    const auto lines = console.Lines();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line, TestSupport::ConsoleCapture::Line(ConsoleStream::Out, "datalink is nullptr "));
    }
}

TEST_F(BurnCmdTest, PartitionRequestsCarryThe88ByteForm) {
    ASSERT_TRUE(cmd.Start());
    AnswerAll(Package::PCK_REP_ACK);
    ASSERT_TRUE(cmd.StartBurn("boot", 0x0102030405ull, kLong));
    Bytes expected(88, 0);
    for (size_t i = 0; i < 4; ++i) expected[2 * i] = static_cast<uint8_t>("boot"[i]);
    for (size_t i = 0; i < 5; ++i) expected[72 + i] = static_cast<uint8_t>(5 - i);
    Request sent = ParseRequest(link->Writes().back());
    EXPECT_EQ(sent.cmd, Package::PCK_CMD_START_BURN);
    EXPECT_EQ(sent.payload, expected);

    const std::string longest(36, 'p');
    ASSERT_TRUE(cmd.StartDumpFS(longest, kLong));
    sent = ParseRequest(link->Writes().back());
    EXPECT_EQ(sent.cmd, Package::PCK_CMD_START_DUMP_FS);
    ASSERT_EQ(sent.payload.size(), 88u);
    EXPECT_EQ(sent.payload[70], 'p');
    EXPECT_EQ(Bytes(sent.payload.begin() + 72, sent.payload.end()), Bytes(16, 0));

    ASSERT_TRUE(cmd.ErasePart("nv"));
    EXPECT_EQ(ParseRequest(link->Writes().back()).cmd, Package::PCK_CMD_ERASE_PART);
    ASSERT_TRUE(cmd.StartBurnFS("fs", 1, kLong));
    EXPECT_EQ(ParseRequest(link->Writes().back()).cmd, Package::PCK_CMD_START_BURN_FS);
}

TEST_F(BurnCmdTest, InvalidPartitionIdOrSizeIsRefusedUnsent) {
    ASSERT_TRUE(cmd.Start());
    AnswerAll(Package::PCK_REP_ACK);
    const std::string tooLong(37, 'p');
    const std::vector<std::function<bool()>> refused = {
        [&] { return cmd.StartBurn("boot", 0, kLong).ok; },
        [&] { return cmd.StartBurn("", 16, kLong).ok; },
        [&] { return cmd.StartBurnFS("fs", 0, kLong).ok; },
        [&] { return cmd.StartBurn(tooLong, 16, kLong).ok; },
        [&] { return cmd.StartBackup("", kLong).ok; },
        [&] { return cmd.StartDumpFS(tooLong, kLong).ok; },
        [&] { return cmd.ErasePart("").ok; },
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        EXPECT_FALSE(refused[i]()) << i;
        EXPECT_EQ(cmd.LastOprCode(), Errors::PCK_ERR_SIZE) << i;
    }
    EXPECT_TRUE(link->Writes().empty());
}

TEST_F(BurnCmdTest, ChangeBaudRules) {
    ASSERT_TRUE(cmd.Start());
    AnswerAll(Package::PCK_REP_ACK);
    // Over USB nothing is switched.
    BurnCmd usb;
    auto connection = std::make_shared<Connections::Connection>();
    connection->_datalink = link;
    ASSERT_TRUE(usb.Init(connection, kPort, 921600, 0, nullptr));
    EXPECT_TRUE(usb.ChangeBaud(kLong));
    // Already at the target rate.
    int rate = 921600;
    link->SetOption(DataLinks::OPTION_BAUDRATE, &rate);
    EXPECT_TRUE(cmd.ChangeBaud(kLong));
    EXPECT_TRUE(link->Writes().empty());
    // A refused switch leaves the port's rate alone.
    rate = 115200;
    link->SetOption(DataLinks::OPTION_BAUDRATE, &rate);
    AnswerAll(0xA0);
    EXPECT_FALSE(cmd.ChangeBaud(kLong));
    link->GetOption(DataLinks::OPTION_BAUDRATE, &rate);
    EXPECT_EQ(rate, 115200);
    // An accepted switch sends the target rate and follows it on the port.
    AnswerAll(Package::PCK_REP_ACK);
    EXPECT_TRUE(cmd.ChangeBaud(kLong));
    const Request sent = ParseRequest(link->Writes().back());
    EXPECT_EQ(sent.cmd, Package::PCK_CMD_CHANGE_BAUD);
    EXPECT_EQ(sent.payload, (Bytes{0x00, 0x10, 0x0E, 0x00}));
    link->GetOption(DataLinks::OPTION_BAUDRATE, &rate);
    EXPECT_EQ(rate, 921600);
}

// Once the conversation is checked, one request has one reply: a second
// one, wherever it comes, puts the port out of step, and the next request
// fails with 274 without being sent. Late handshake answers and the reply
// to a request only sent are no surplus; a handshake ends the check.
TEST(BurnCmdConversation, ASurplusReplyPutsThePortOutOfStep) {
    const Bytes ack = DeviceFrame(Package::PCK_REP_ACK);
    const Bytes refusal = DeviceFrame(0x89);
    const uint8_t param[4] = {};
    // Runs the exchanges against the link; answers whether they went as expected.
    using Script = std::function<bool(BurnCmd&, FakeDataLink&)>;
    const auto connectAnsweredBy = [](Bytes answer) -> Script {
        return [answer](BurnCmd& cmd, FakeDataLink& link) {
            link.device = [answer](const Bytes&) { return answer; };
            return cmd.Connect(kLong).ok;
        };
    };
    const auto resetAnsweredBy = [&](Bytes answer) -> Script {
        return [&, answer](BurnCmd& cmd, FakeDataLink& link) {
            link.device = [answer](const Bytes&) { return answer; };
            const bool sent = cmd.Exchange("Reset", Package::PCK_CMD_RESET, param, 4, 0).ok;
            link.WaitUntilIdle();
            return sent;
        };
    };
    struct Case {
        const char* name;
        Script script;
        bool outOfStep;
    };
    const std::vector<Case> cases = {
        {"an acknowledgement twice in one read", connectAnsweredBy(Joined(ack, ack)), true},
        {"an acknowledgement ahead of an error", connectAnsweredBy(Joined(ack, refusal)), true},
        {"an error ahead of an acknowledgement",
         [&](BurnCmd& cmd, FakeDataLink& link) {
             link.device = [&](const Bytes&) { return Joined(refusal, ack); };
             return !cmd.Connect(kLong) && cmd.LastOprCode() == 0x89;
         },
         true},
        {"a reply while no request waits",
         [&](BurnCmd& cmd, FakeDataLink& link) {
             link.device = [&](const Bytes&) { return ack; };
             const bool answered = cmd.Connect(kLong).ok;
             link.Inject(refusal);
             link.WaitUntilIdle();
             return answered;
         },
         true},
        {"the late reply of a request that gave up",
         [&](BurnCmd& cmd, FakeDataLink& link) {
             const bool timedOut = !cmd.Connect(kShort) && cmd.LastOprCode() == Errors::PCK_ERR_TIMEOUT;
             link.Inject(ack);
             link.WaitUntilIdle();
             return timedOut;
         },
         true},
        {"the reply to a request only sent", resetAnsweredBy(ack), false},
        {"... and a second one", resetAnsweredBy(Joined(ack, ack)), true},
        {"a late handshake answer",
         [&](BurnCmd& cmd, FakeDataLink& link) {
             link.device = [&](const Bytes&) { return Joined(DeviceFrame(Package::PCK_REP_HANDSHAKE), ack); };
             const bool answered = cmd.Connect(kLong).ok;
             link.Inject(DeviceFrame(Package::PCK_REP_HANDSHAKE));
             link.WaitUntilIdle();
             return answered;
         },
         false},
        {"a stray after a handshake, which ends the check",
         [&](BurnCmd& cmd, FakeDataLink& link) {
             link.device = [&](const Bytes&) { return Joined(DeviceFrame(Package::PCK_REP_HANDSHAKE), ack); };
             const bool answered = cmd.Handshake(kLong).ok;
             link.WaitUntilIdle();
             return answered;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = std::make_shared<FakeDataLink>();
        auto connection = std::make_shared<Connections::Connection>();
        connection->_datalink = link;
        BurnCmd cmd;
        ASSERT_TRUE(cmd.Init(connection, kPort, 921600, 1, nullptr));
        ASSERT_TRUE(cmd.Start());
        cmd.CheckConversation();
        EXPECT_TRUE(c.script(cmd, *link));
        // The sender is answered by the first of two frames in a read; the
        // receive thread takes the second a moment later.
        link->WaitUntilIdle();
        EXPECT_EQ(cmd.OutOfStep(), c.outOfStep);
        link->device = [&](const Bytes&) { return ack; };
        const size_t writes = link->Writes().size();
        EXPECT_EQ(cmd.Connect(kLong).ok, !c.outOfStep);
        if (c.outOfStep) {
            EXPECT_EQ(cmd.LastOprCode(), Errors::PCK_ERR_PROTOCOL);
            EXPECT_EQ(link->Writes().size(), writes);
        }
        cmd.Stop();
    }
}

// The wait for a quiet line at a job's end sees a surplus reply that comes a
// moment after the last answer, and ends on a line that never goes quiet.
TEST_F(BurnCmdTest, QuietLinkWaitSeesALateSurplusReply) {
    ASSERT_TRUE(cmd.Start());
    cmd.CheckConversation();
    AnswerAll(Package::PCK_REP_ACK);
    ASSERT_TRUE(cmd.Connect(kLong));
    link->Inject(DeviceFrame(Package::PCK_REP_ACK));
    cmd.AwaitQuietLink();
    EXPECT_TRUE(cmd.OutOfStep());

    // Line noise that is no frame: the wait gives up rather than hang.
    BurnCmd noisy;
    auto noisyLink = std::make_shared<FakeDataLink>();
    auto connection = std::make_shared<Connections::Connection>();
    connection->_datalink = noisyLink;
    ASSERT_TRUE(noisy.Init(connection, kPort, 921600, 1, nullptr));
    ASSERT_TRUE(noisy.Start());
    noisy.CheckConversation();
    noisyLink->device = [](const Bytes&) { return DeviceFrame(Package::PCK_REP_ACK); };
    ASSERT_TRUE(noisy.Connect(kLong));
    std::atomic<bool> quiet{false};
    std::thread noise([&] {
        while (!quiet) {
            noisyLink->Inject(Bytes{0x55});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    noisy.AwaitQuietLink();
    quiet = true;
    noise.join();
    EXPECT_FALSE(noisy.OutOfStep());
    noisy.Stop();
}
