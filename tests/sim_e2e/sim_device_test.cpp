// SPDX-License-Identifier: Apache-2.0
// tarn_sim on its own: its pseudo-terminal spoken to with plain POSIX I/O and
// hand-built frames, its ports.d entry, its summary and its faults.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "common/file_contents.h"
#include "common/sim_process.h"
#include "common/spawn.h"
#include "common/temp_dir.h"
#include "raw_line.h"

namespace fs = std::filesystem;
using namespace SimHarness;
using TestSupport::TempDir;

namespace {

// The simulator runs as a child process and is spoken to frame by frame through RawLine, without
// BurnCmd in between. The fixture holds a configuration directory, and its Start returns a
// simulator once it has reported ready. A device starts in its ROM and speaks CRC-16, until a
// downloader is launched or chosen by option and the sum takes over. Tests judge the replies and,
// where replies cannot tell, the summary, the ports.d entries or the exit code.
constexpr int kRom = 0;
constexpr int kSum = 1;
// The value Ask leaves in cmd when no frame came back.
constexpr uint16_t kNoReply = 0xFFFF;

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Parses the summary as it stands at the moment of the call, so a caller that polls has to call
// again. The result is null when the text does not parse.
Json ParseSummary(const SimProcess& sim) { return Json(cJSON_Parse(sim.SummaryText().c_str()), cJSON_Delete); }

// A missing or non-numeric entry gives -1, so an absent counter cannot pass for zero. With path_b
// the lookup goes one object deeper, as in "counts" then "abandonedFrames"; a missing outer object
// ends in -1 as well.
double Number(const cJSON* object, const char* path_a, const char* path_b = nullptr) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, path_a);
    if (path_b) item = cJSON_GetObjectItemCaseSensitive(item, path_b);
    return cJSON_IsNumber(item) ? item->valuedouble : -1;
}

// The entry returned belongs to the parsed summary, which must stay alive while it is used. It is
// null when no partition has this id.
const cJSON* PartitionEntry(const cJSON* summary, const std::string& id) {
    const cJSON* part = nullptr;
    cJSON_ArrayForEach(part, cJSON_GetObjectItemCaseSensitive(summary, "partitions")) {
        const cJSON* name = cJSON_GetObjectItemCaseSensitive(part, "id");
        if (cJSON_IsString(name) && id == name->valuestring) return part;
    }
    return nullptr;
}

// The same size and seed give the same bytes, so a failure can be repeated; tests use different
// seeds to keep their data apart.
Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(gen());
    return bytes;
}

// Writes data into a partition with 0x01/0x02/0x03 in chunks of 4096.
void WritePartition(RawLine& line, const std::string& id, const Bytes& data) {
    ASSERT_EQ(line.Ask(0x01, PartitionForm(id, data.size()), kSum).cmd, 0x80);
    // 10000 bytes go out as 4096, 4096 and 1808. A refused chunk leaves the helper at once,
    // without the closing 0x03.
    for (size_t at = 0; at < data.size(); at += 4096) {
        Bytes chunk(data.begin() + at, data.begin() + std::min(data.size(), at + 4096));
        ASSERT_EQ(line.Ask(0x02, chunk, kSum).cmd, 0x80);
    }
    ASSERT_EQ(line.Ask(0x03, {}, kSum).cmd, 0x80);
}

// Reads n bytes of a partition back with 0x20/0x21/0x22; the size reply must
// carry the partition's size.
Bytes ReadPartition(RawLine& line, const std::string& id, size_t n, uint64_t expectedSize) {
    // The size in the form is 0 for a read; it is the reply that tells the size.
    Reply start = line.Ask(0x20, PartitionForm(id, 0), kSum);
    EXPECT_EQ(start.cmd, 0x84);
    EXPECT_EQ(start.payload.size(), 8u);
    uint64_t size = 0;
    // Little-endian: 00 00 10 00 00 00 00 00 gives 0x100000. The bound on the payload size lets a
    // short reply fail the comparison below instead of being read past its end.
    for (size_t i = 0; i < start.payload.size() && i < 8; ++i) size |= uint64_t(start.payload[i]) << (8 * i);
    EXPECT_EQ(size, expectedSize);
    Bytes data;
    while (data.size() < n) {
        uint32_t ask = static_cast<uint32_t>(std::min<size_t>(4096, n - data.size()));
        Reply chunk = line.Ask(0x21, U32(ask), kSum);
        // A refusal or a chunk of the wrong length ends the loop. The data then comes back short,
        // which the caller's comparison reports, and the read is still closed with 0x22.
        if (chunk.cmd != 0x82 || chunk.payload.size() != ask) break;
        data.insert(data.end(), chunk.payload.begin(), chunk.payload.end());
    }
    EXPECT_EQ(line.Ask(0x22, {}, kSum).cmd, 0x80);
    return data;
}

// Waits until the summary counts n abandoned frames: the simulator gives a
// half-received request up on its own clock, and no reply tells the host.
bool WaitAbandoned(const SimProcess& sim, double n) {
    for (int i = 0; i < 500; ++i) {
        // The counter must equal n, and it counts over the simulator's whole run, so callers pass
        // the running total and wait after each frame they cut. 500 rounds of 10 ms give it about
        // five seconds.
        if (Number(ParseSummary(sim).get(), "counts", "abandonedFrames") == n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class SimDevice : public ::testing::Test {
protected:
    // The caller owns the simulator and its scope sets how long it runs. EXPECT is used because
    // ASSERT cannot leave a function that returns a value.
    std::unique_ptr<SimProcess> Start(const std::vector<std::string>& extra = {}, const std::string& com = "COM40") {
        auto sim = std::make_unique<SimProcess>(_config.Path(), com, extra);
        EXPECT_TRUE(sim->WaitReady());
        return sim;
    }
    // Being a member, it outlives the simulators that are local to a test body, and several
    // started in one test share it.
    TempDir _config;
};

TEST_F(SimDevice, RomLoadsAndLaunchesTheDownloaderThenAnswersInSumMode) {
    auto sim = Start();
    RawLine line(sim->PortPath());
    // The handshake is three bare 7E bytes without a frame; the answer to it is framed.
    line.Write({0x7E, 0x7E, 0x7E});
    Reply hello;
    ASSERT_TRUE(line.ReadReply(hello, kRom));
    // Compared byte for byte, so the layout is pinned without relying on ReadReply's own check:
    // magic, command 0x81, length 0, the CRC low byte first, then 7E.
    EXPECT_EQ(hello.raw, (Bytes{0x9F, 0x8E, 0x6D, 0x5C, 0x81, 0x00, 0x00, 0x00, 0x8C, 0xAB, 0x7E}));
    EXPECT_EQ(line.Ask(0x00, {}, kRom).cmd, 0x80);

    Bytes downloader = RandomBytes(3000, 1);
    // Loading into RAM takes an address and a size as two little-endian words, where a partition
    // write takes the 88-byte form.
    Bytes start = U32(0x20000000);
    Bytes size = U32(static_cast<uint32_t>(downloader.size()));
    start.insert(start.end(), size.begin(), size.end());
    ASSERT_EQ(line.Ask(0x01, start, kRom).cmd, 0x80);
    // 3000 bytes make chunks of 1024, 1024 and 952.
    for (size_t at = 0; at < downloader.size(); at += 1024) {
        Bytes chunk(downloader.begin() + at, downloader.begin() + std::min(downloader.size(), at + 1024));
        ASSERT_EQ(line.Ask(0x02, chunk, kRom).cmd, 0x80);
    }
    ASSERT_EQ(line.Ask(0x03, {}, kRom).cmd, 0x80);
    Reply launched = line.Ask(0x04, {}, kRom);
    EXPECT_EQ(launched.cmd, 0x80);
    EXPECT_TRUE(launched.checksumOk) << "the launch is acknowledged by the ROM, with CRC-16";

    // The launched downloader needs a handshake of its own, and from here on replies are checked
    // in sum mode.
    line.Write({0x7E, 0x7E, 0x7E});
    Reply again;
    ASSERT_TRUE(line.ReadReply(again, kSum));
    EXPECT_EQ(again.cmd, 0x81);
    EXPECT_TRUE(again.checksumOk) << "the downloader answers with the sum";
    Reply uid = line.Ask(0x12, U32(0), kSum);
    EXPECT_EQ(uid.cmd, 0x83);
    EXPECT_EQ(std::string(uid.payload.begin(), uid.payload.end()), "SIM0123456789ABCDEF");

    Json summary = ParseSummary(*sim);
    ASSERT_TRUE(summary);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(summary.get(), "stage")->valuestring, "downloader");
    const cJSON* stages = cJSON_GetObjectItemCaseSensitive(summary.get(), "stages");
    EXPECT_EQ(Number(stages, "rom", "handshakes"), 1);
    EXPECT_EQ(Number(stages, "rom", "connects"), 1);
    EXPECT_EQ(Number(stages, "downloader", "handshakes"), 1);
    const cJSON* ram = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(summary.get(), "ramDownloads"), 0);
    EXPECT_EQ(Number(ram, "address"), 0x20000000);
    EXPECT_EQ(Number(ram, "received"), 3000);
    // The byte count above would also hold for garbled data. This compares the content with a
    // CRC-32 computed here, and a double holds any 32-bit value exactly.
    EXPECT_EQ(Number(ram, "crc32"), crc32(0, downloader.data(), static_cast<uInt>(downloader.size())));
}

TEST_F(SimDevice, GivesUpAHalfReceivedRequestAfterASilence) {
    auto sim = Start();
    RawLine line(sim->PortPath());
    Bytes start = U32(0x20000000);
    Bytes size = U32(16);
    start.insert(start.end(), size.begin(), size.end());
    const Bytes frame = Frame(0x01, start, kRom);
    const Bytes header(frame.begin(), frame.begin() + 8);
    // The frame has 19 bytes, so half is 9: the 8 of the header and the first payload byte.
    const Bytes half(frame.begin(), frame.begin() + frame.size() / 2);

    // Cut after the header: without the silence the handshake would be taken
    // in as the payload.
    line.Write(header);
    ASSERT_TRUE(WaitAbandoned(*sim, 1));
    line.Write({0x7E, 0x7E, 0x7E});
    Reply hello;
    ASSERT_TRUE(line.ReadReply(hello, kRom));
    EXPECT_EQ(hello.cmd, 0x81);

    // Cut in the payload: the next frame is answered as itself.
    line.Write(half);
    // The count goes on from the first cut, hence 2.
    ASSERT_TRUE(WaitAbandoned(*sim, 2));
    EXPECT_EQ(line.Ask(0x00, {}, kRom).cmd, 0x80);

    // Pieces a moment apart, far less than the silence, are still one frame.
    line.Write(half);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The remaining 10 bytes, which complete the frame begun above.
    line.Write(Bytes(frame.begin() + half.size(), frame.end()));
    Reply started;
    ASSERT_TRUE(line.ReadReply(started, kRom));
    EXPECT_EQ(started.cmd, 0x80);
    Json summary = ParseSummary(*sim);
    // Still 2: the frame sent in two pieces was not counted as abandoned.
    EXPECT_EQ(Number(summary.get(), "counts", "abandonedFrames"), 2);
}

TEST_F(SimDevice, PartitionWriteReadsBackByteForByteAcrossRuns) {
    // The flash content is kept apart from the configuration, in a directory that both runs are
    // given.
    TempDir flashDir;
    std::vector<std::string> options = {"--stage=downloader", "--flash-dir=" + flashDir.Path().string()};
    Bytes image = RandomBytes(10000, 2);
    {
        // The inner block destroys this simulator before the second one opens the same flash
        // directory.
        auto sim = Start(options);
        RawLine line(sim->PortPath());
        WritePartition(line, "app", image);
        EXPECT_EQ(ReadPartition(line, "app", image.size(), 0x100000), image);
        Json summary = ParseSummary(*sim);
        EXPECT_EQ(Number(PartitionEntry(summary.get(), "app"), "bytesWritten"), 10000);
    }
    auto sim = Start(options);
    RawLine line(sim->PortPath());
    // Nothing was written in this run, so the image can come just from what the first run left in
    // the directory.
    EXPECT_EQ(ReadPartition(line, "app", image.size(), 0x100000), image);
}

TEST_F(SimDevice, FileSystemWritesAndReadsUseTheirOwnCodes) {
    auto sim = Start({"--stage=downloader"});
    RawLine line(sim->PortPath());
    Bytes image = RandomBytes(5000, 3);
    ASSERT_EQ(line.Ask(0x30, PartitionForm("fs", image.size()), kSum).cmd, 0x80);
    EXPECT_EQ(line.Ask(0x02, Bytes(10, 0), kSum).cmd, 0x8C) << "a partition data request inside an FS write";
    // The write opened by 0x30 survives the refused request before this one. All 5000 bytes fit
    // into one frame, whose length field reaches 65535.
    ASSERT_EQ(line.Ask(0x31, image, kSum).cmd, 0x80);
    ASSERT_EQ(line.Ask(0x32, {}, kSum).cmd, 0x80);
    ASSERT_EQ(line.Ask(0x33, PartitionForm("fs", 0), kSum).cmd, 0x84);
    Reply chunk = line.Ask(0x34, U32(5000), kSum);
    EXPECT_EQ(chunk.cmd, 0x82);
    // Checks the answer in one piece, as the 5000 bytes were asked for in a single request.
    EXPECT_EQ(chunk.payload, image);
    EXPECT_EQ(line.Ask(0x35, {}, kSum).cmd, 0x80);
}

// One row of the fault table: simulator options, one request, and the reply that has to follow.
// expectedChecksumOk is not looked at when expectedReply is kNoReply.
struct FaultCase {
    const char* name;
    std::vector<std::string> options;
    uint16_t cmd;
    Bytes payload;
    uint16_t expectedReply;  // kNoReply: nothing comes back
    bool expectedChecksumOk;
};

// Takes Start and the directory from SimDevice, and adds just the parameter.
class SimFaults : public SimDevice, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimFaults, AnswerAsConfiguredAndKeepServing) {
    const FaultCase& c = GetParam();
    std::vector<std::string> options = c.options;
    options.push_back("--stage=downloader");
    auto sim = Start(options);
    RawLine line(sim->PortPath());
    // Written and read in two steps, because Ask waits the full 5000 ms and an expected silence
    // needs a shorter window.
    line.Write(Frame(c.cmd, c.payload, kSum));
    Reply reply;
    // An expected silence is a window, not a measured time.
    bool got = line.ReadReply(reply, kSum, c.expectedReply == kNoReply ? 300 : 5000);
    if (c.expectedReply == kNoReply) {
        EXPECT_FALSE(got);
    } else {
        ASSERT_TRUE(got);
        EXPECT_EQ(reply.cmd, c.expectedReply);
        EXPECT_EQ(reply.checksumOk, c.expectedChecksumOk);
    }
    // The device keeps serving: a connect is acknowledged.
    EXPECT_EQ(line.Ask(0x00, {}, kSum).cmd, 0x80);
}

// The malformed rows sit close to the valid forms: 87 bytes where the partition form has 88, and 2
// where the UID request has 4. 0x10000 is one more than a frame's length field can hold. A
// corrupted reply keeps its code 0x83, so the checksum flag alone tells it apart.
INSTANTIATE_TEST_SUITE_P(
    Table, SimFaults,
    ::testing::Values(FaultCase{"DroppedReply", {"--drop=0x12:1"}, 0x12, U32(0), kNoReply, false},
                      FaultCase{"CorruptedChecksum", {"--corrupt=0x12"}, 0x12, U32(0), 0x83, false},
                      FaultCase{"ErrorCodeAnswer", {"--error=0x12:1:0x8C"}, 0x12, U32(0), 0x8C, true},
                      FaultCase{"SplitReply", {"--split=3:1"}, 0x12, U32(0), 0x83, true},
                      FaultCase{"PtableMismatch", {"--ptable=0xB1"}, 0x0F, {}, 0xB1, true},
                      FaultCase{"NoFactory", {"--no-factory"}, 0x20, PartitionForm("factory", 0), 0xB5, true},
                      FaultCase{"UnknownPartition", {}, 0x0A, PartitionForm("nowhere", 0), 0xB5, true},
                      FaultCase{"MalformedUidRequest", {}, 0x12, Bytes{1, 2}, 0x8C, true},
                      FaultCase{"MalformedPartitionForm", {}, 0x20, Bytes(87, 0x41), 0x8C, true},
                      FaultCase{"ReadWithoutStart", {}, 0x21, U32(16), 0x8C, true},
                      FaultCase{"ReadLargerThanAFrame", {}, 0x21, U32(0x10000), 0x8C, true},
                      FaultCase{"UnknownCode", {}, 0x77, {}, 0x8C, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// --extra puts its reply behind the request's own or ahead of it, in one
// write or two; the device goes on as before.
TEST_F(SimDevice, ExtraReplyComesWhereItIsPlaced) {
    // place is appended to the option, and the two codes are the order expected on the line: 0x83
    // is the UID reply itself, 0x89 the extra one.
    struct Case {
        const char* place;
        uint16_t first, second;
    };
    const Case cases[] = {
        {"", 0x83, 0x89},
        {":after", 0x83, 0x89},
        {":before", 0x89, 0x83},
        {":after-apart", 0x83, 0x89},
        {":before-apart", 0x89, 0x83},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        // Each placement gets a new simulator. The line is declared after it and so is closed
        // first at the end of the round.
        auto sim = Start({"--stage=downloader", std::string("--extra=0x12:1:0x89") + c.place});
        RawLine line(sim->PortPath());
        line.Write(Frame(0x12, U32(0), kSum));
        Reply first, second;
        ASSERT_TRUE(line.ReadReply(first, kSum));
        ASSERT_TRUE(line.ReadReply(second, kSum));
        EXPECT_EQ(first.cmd, c.first);
        EXPECT_EQ(second.cmd, c.second);
        // The same request again shows that no further extra frame was left waiting ahead of the
        // normal reply.
        EXPECT_EQ(line.Ask(0x12, U32(0), kSum).cmd, 0x83);
    }
}

TEST_F(SimDevice, RandomRequestsAllGetAReplyAndNeverStopTheDevice) {
    auto sim = Start({"--stage=downloader"});
    RawLine line(sim->PortPath());
    // Every downloader code except those that restart the device into its ROM.
    const uint16_t codes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A, 0x0E, 0x0F, 0x11, 0x12,
                              0x20, 0x21, 0x22, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x40, 0xFFFF};
    const char* ids[] = {"app", "fs", "calibration", "nowhere", ""};
    // The fixed seed repeats the same requests from run to run of a build, so the index in the
    // failure message is enough to find one again.
    std::mt19937 gen(4);
    for (int i = 0; i < 400; ++i) {
        uint16_t code = codes[gen() % std::size(codes)];
        Bytes payload;
        // Four payload shapes: a partition form, a 32-bit number, up to 299 random bytes, or
        // nothing. In about one case of three the form's size is the largest 64-bit value, and the
        // number is drawn from the whole 32-bit range.
        switch (gen() % 4) {
            case 0: payload = PartitionForm(ids[gen() % std::size(ids)], gen() % 3 ? gen() % 5000 : ~0ull); break;
            case 1: payload = U32(gen() % 3 ? gen() % 70000 : static_cast<uint32_t>(gen())); break;
            case 2: payload = RandomBytes(gen() % 300, static_cast<unsigned>(i)); break;
            default: break;
        }
        Reply reply = line.Ask(code, payload, kSum);
        // Which code comes back is left open, because a random request may be accepted or refused.
        // What counts is that a reply comes and that its checksum holds.
        ASSERT_NE(reply.cmd, kNoReply) << "request " << i << " code " << code << " len " << payload.size();
        ASSERT_TRUE(reply.checksumOk);
    }
    EXPECT_EQ(line.Ask(0x00, {}, kSum).cmd, 0x80);
}

TEST_F(SimDevice, ErasedCalibrationReadsBackAllOnes) {
    fs::path layout = _config.Path() / "flash.json";
    // The layout fills the partition with zeros, so the 0xFF read below can come just from
    // --erased-calibration.
    TestSupport::WriteFile(layout, R"({"partitions": [{"id": "calibration", "size": 64, "fill": 0}]})");
    auto sim = Start({"--stage=downloader", "--flash=" + layout.string(), "--erased-calibration"});
    RawLine line(sim->PortPath());
    // 64 is given twice: as the number of bytes to read and as the size the partition must report.
    EXPECT_EQ(ReadPartition(line, "calibration", 64, 64), Bytes(64, 0xFF));
}

TEST_F(SimDevice, PortsDirEntryDescribesThePortAndGoesAwayOnSigterm) {
    // The hardware id holds backslashes, which JSON has to escape; parsing the entry must give
    // back the same text.
    auto sim = Start({"--friendly-name=Bench Port (COM40)", "--hardware-id=USB\\VID_1234&PID_5678&MI_02"});
    fs::path entry = _config.Path() / "ports.d" / "COM40.json";
    Json json(cJSON_Parse(TestSupport::ReadFile(entry).c_str()), cJSON_Delete);
    ASSERT_TRUE(json);
    EXPECT_STREQ(cJSON_GetObjectItem(json.get(), "name")->valuestring, "COM40");
    // One side is a std::string, so this compares the text, not the pointers.
    EXPECT_EQ(cJSON_GetObjectItem(json.get(), "path")->valuestring, sim->PortPath());
    EXPECT_STREQ(cJSON_GetObjectItem(json.get(), "friendlyName")->valuestring, "Bench Port (COM40)");
    EXPECT_STREQ(cJSON_GetObjectItem(json.get(), "hardwareId")->valuestring, "USB\\VID_1234&PID_5678&MI_02");
    // A freed /dev/pts number is handed to the next terminal opened anywhere
    // (another test's, at once), with the same device and inode numbers; this
    // line holds the terminal, which keeps its number from being reused.
    RawLine line(sim->PortPath());
    EXPECT_EQ(sim->Stop(), 0);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(sim->PortPath()));
}

TEST_F(SimDevice, UnplugsAfterTheGivenByteCount) {
    // The limit falls inside the second message: the handshake takes 3 bytes, so the fifth byte is
    // the second one of the 11-byte connect frame.
    auto sim = Start({"--unplug-after=5"});
    RawLine line(sim->PortPath());
    line.Write({0x7E, 0x7E, 0x7E});
    Reply hello;
    ASSERT_TRUE(line.ReadReply(hello, kRom));
    line.Write(Frame(0x00, {}, kRom));
    // The simulator ends by itself here, without Stop, and still reports success.
    EXPECT_EQ(sim->WaitExit(5000), 0);
    EXPECT_FALSE(fs::exists(_config.Path() / "ports.d" / "COM40.json"));
    // line still holds the terminal, so its number cannot have gone to another one.
    EXPECT_FALSE(fs::exists(sim->PortPath()));
    Json summary = ParseSummary(*sim);
    // 14 bytes were written in all; those past the limit are not counted.
    EXPECT_EQ(Number(summary.get(), "bytesReceived"), 5);
}

TEST_F(SimDevice, ExitsWhenTheHostHasClosedThePortForGood) {
    auto sim = Start({"--exit-on-close=50"});
    {
        RawLine line(sim->PortPath());
        // The handshake is recognised as bare bytes, so the same value as a command code in a
        // frame is refused like an unknown one. The end of this block closes the terminal, which
        // the exit below waits for.
        EXPECT_EQ(line.Ask(0x7E, {}, kRom).cmd, 0x8C) << "a framed 0x7E is not the handshake";
    }
    EXPECT_EQ(sim->WaitExit(5000), 0);
}

TEST_F(SimDevice, AtPortAnswersTheStationQueryThenBecomesTheDownloadPort) {
    // With --at-com the simulator first shows up under that name, and COM40 has no entry until the
    // switch.
    auto sim = Start({"--at-com=COM41", "--station-reply=ST1,3"});
    EXPECT_EQ(sim->PortName(), "COM41");
    fs::path ports = _config.Path() / "ports.d";
    EXPECT_TRUE(fs::exists(ports / "COM41.json"));
    EXPECT_FALSE(fs::exists(ports / "COM40.json"));
    {
        RawLine at(sim->PortPath());
        std::string query = "AT^STATION=ST1\r\n";
        at.Write(Bytes(query.begin(), query.end()));
        Bytes answer;
        // The expected answer has 7 characters, "ST1,3" and the line end, and may arrive in
        // pieces. A window of 100 ms without data ends the loop, so a missing answer fails the
        // comparison instead of hanging.
        while (answer.size() < 7) {
            Bytes more = at.ReadFor(100);
            if (more.empty()) break;
            answer.insert(answer.end(), more.begin(), more.end());
        }
        EXPECT_EQ(std::string(answer.begin(), answer.end()), "ST1,3\r\n");
        std::string autodl = "AT^AUTODL\r\n";
        at.Write(Bytes(autodl.begin(), autodl.end()));
    }
    // The device comes back as another port, so readiness is awaited a second time, and name and
    // path are asked for anew before the line is opened.
    ASSERT_TRUE(sim->WaitReady());
    EXPECT_EQ(sim->PortName(), "COM40");
    EXPECT_FALSE(fs::exists(ports / "COM41.json"));
    EXPECT_TRUE(fs::exists(ports / "COM40.json"));
    RawLine line(sim->PortPath());
    line.Write({0x7E, 0x7E, 0x7E});
    Reply hello;
    ASSERT_TRUE(line.ReadReply(hello, kRom));
    EXPECT_EQ(hello.cmd, 0x81);
}

// A configuration directory that does not exist is a mistake of the caller:
// the simulator says so instead of creating it.
TEST_F(SimDevice, RefusesAConfigurationDirectoryThatDoesNotExist) {
    // Two levels are missing, so the last check can show that not even the outer one was created.
    const fs::path missing = _config.Path() / "no" / "such";
    // Run directly, because the exit code and the error text are what is judged and the simulator
    // does not get as far as being ready.
    const auto run =
        TestSupport::Spawn(TARN_BIN_DIR "/tarn_sim", {"tarn_sim", "--config-dir=" + missing.string(), "--com=COM40"},
                           _config.Path().string());
    EXPECT_EQ(run.ExitCode(), 2);
    EXPECT_NE(run.err.find("tarn_sim: --config-dir " + missing.string() + " is not a directory"), std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(_config.Path() / "no"));
}

}  // namespace
