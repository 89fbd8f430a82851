// SPDX-License-Identifier: Apache-2.0
// Frame building, both checksums and the receiver's reassembly and
// resynchronisation rules.
#include "protocol/package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/byte_order.h"

using Bytes = std::vector<uint8_t>;
using Package::PackageContext;

namespace {

// WrapPackage writes into a buffer of full frame size and reports the length used, to which the
// result is then cut. The length field has 16 bits, so a payload may have at most 0xFFFF bytes.
Bytes Wrap(PackageContext& ctx, uint16_t cmd, const Bytes& payload = {}) {
    Bytes out(Package::kFrameBufferSize);
    uint32_t length = 0;
    Package::PackageHeader header{cmd, static_cast<uint16_t>(payload.size()), payload.data()};
    EXPECT_TRUE(Package::WrapPackage(ctx, header, out.data(), length));
    out.resize(length);
    return out;
}

// Uses a context of its own, so building a frame doesn't touch the receiver under test. Mode 1 is
// also what a new PackageContext expects, so frames built by default can be fed to one without
// setting a mode.
Bytes Frame(uint16_t cmd, const Bytes& payload = {}, uint32_t mode = 1) {
    PackageContext ctx;
    ctx.SetChecksumMode(mode);
    return Wrap(ctx, cmd, payload);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

void Feed(PackageContext& ctx, const Bytes& bytes) {
    Package::UnwrapPackage(ctx, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// A slot starts at the command, without the magic: two bytes of command, two of length, then the
// payload. 0xFFFF stands for "no frame" and is not used as a command in these tests.
std::pair<uint16_t, Bytes> CmdAndPayload(const uint8_t* slot) {
    if (slot == nullptr) return {0xFFFF, {}};
    const uint16_t len = Support::GetLe16(slot + 2);
    return {Support::GetLe16(slot), Bytes(slot + 4, slot + 4 + len)};
}

// The newest waiting frame as cmd and payload.
std::pair<uint16_t, Bytes> Take(PackageContext& ctx) { return CmdAndPayload(ctx.TakeNewestFrame()); }

// How many frames are waiting; takes them.
uint32_t TakeAll(PackageContext& ctx) {
    // Three entries, as many as the receiver keeps waiting.
    const uint8_t* frames[3];
    return ctx.TakeFrames(frames);
}

}  // namespace

TEST(Checksum, KnownValues) {
    const std::string check = "123456789";
    const auto* text = reinterpret_cast<const uint8_t*>(check.data());
    // 0x31C3 is the published check value of CRC-16/XMODEM, which starts from 0; that is why the
    // empty input below gives 0x0000.
    EXPECT_EQ(Package::CalcCrc16(text, 9), 0x31C3);
    EXPECT_EQ(Package::CalcCrc16(text, 0), 0x0000);
    EXPECT_EQ(Package::CalcCheckSum16(text, 0), 0xFFFF);
    // Odd length: the last byte is the low byte of a final word.
    const uint8_t odd[] = {0x01, 0x02, 0x03};
    EXPECT_EQ(Package::CalcCheckSum16(odd, 3), static_cast<uint16_t>(~(0x0201 + 0x0003)));
    // Carries out of the low half are folded back in.
    const uint8_t carry[] = {0xFF, 0xFF, 0x02, 0x00};
    // 0xFFFF + 0x0002 = 0x10001, and folding the carry back gives 0x0002.
    EXPECT_EQ(Package::CalcCheckSum16(carry, 4), static_cast<uint16_t>(~0x0002));
}

// The checksum adds eight bytes at a time; it must agree with the plain
// word-by-word sum at every length and tail, including sums that carry out
// many times (all 0xFF) and the all-zero block.
TEST(Checksum, WideSumsAgreeWithWordByWordSum) {
    const auto wordByWord = [](const Bytes& data) {
        uint32_t sum = 0;
        for (size_t i = 0; i < data.size(); i += 2) {
            sum += data[i] | (i + 1 < data.size() ? data[i + 1] << 8 : 0);
            // Folding after each addition keeps the sum within 16 bits. One fold is enough: the
            // largest sum, 0xFFFF + 0xFFFF = 0x1FFFE, folds to 0xFFFF.
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        return static_cast<uint16_t>(~sum & 0xFFFF);
    };
    // -1 is no fill byte but selects the mixed pattern i * 37 + 11.
    for (const int fill : {0x00, 0xFF, -1}) {
        // Up to 40 bytes covers five steps of eight, with each tail of 0 to 7 bytes along the way.
        for (size_t length = 0; length <= 40; ++length) {
            Bytes data(length);
            for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(fill >= 0 ? fill : i * 37 + 11);
            EXPECT_EQ(Package::CalcCheckSum16(data.data(), static_cast<uint32_t>(length)), wordByWord(data))
                << "fill " << fill << ", length " << length;
        }
    }
    // 65547 bytes: more than a 16-bit length can hold, with a tail of 3 after the steps of eight.
    // The values from 0xF9 to 0xFF make the sum carry very often.
    Bytes large(0x10000 + 11);
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(0xFF - (i % 7));
    EXPECT_EQ(Package::CalcCheckSum16(large.data(), static_cast<uint32_t>(large.size())), wordByWord(large));
}

TEST(WrapPackage, WorkedExamplesInBothModes) {
    // The sum covers command and length, not the magic or the end byte: 0x0022 + 0x0000,
    // complemented, is 0xFFDD, stored low byte first as DD FF. In mode 0 the CRC of the same four
    // bytes is 0xDA26, stored as 26 DA.
    EXPECT_EQ(Frame(0x22, {}, 1), (Bytes{0x9F, 0x8E, 0x6D, 0x5C, 0x22, 0x00, 0x00, 0x00, 0xDD, 0xFF, 0x7E}));
    EXPECT_EQ(Frame(0x22, {}, 0), (Bytes{0x9F, 0x8E, 0x6D, 0x5C, 0x22, 0x00, 0x00, 0x00, 0x26, 0xDA, 0x7E}));
    // The boot ROM's handshake answer.
    EXPECT_EQ(Frame(0x81, {}, 0), (Bytes{0x9F, 0x8E, 0x6D, 0x5C, 0x81, 0x00, 0x00, 0x00, 0x8C, 0xAB, 0x7E}));
}

TEST(WrapPackage, HandshakeIsUnframedAndPayloadIsLittleEndianFramed) {
    // For this command the payload only sets the count: three zero bytes go in and three end bytes
    // come out, with no magic, length or checksum.
    EXPECT_EQ(Frame(Package::kHandshakeCmd, Bytes(3)), (Bytes{0x7E, 0x7E, 0x7E}));
    const Bytes frame = Frame(0x0102, {0x7E, 0x9F, 0x8E});
    // 4 magic + 2 command + 2 length + 3 payload + 2 checksum + 1 end byte.
    ASSERT_EQ(frame.size(), 14u);
    EXPECT_EQ(Bytes(frame.begin() + 4, frame.begin() + 11), (Bytes{0x02, 0x01, 0x03, 0x00, 0x7E, 0x9F, 0x8E}));
    EXPECT_EQ(frame.back(), 0x7E);
}

TEST(WrapPackage, RefusesMissingBuffer) {
    PackageContext ctx;
    uint32_t length = 0;
    EXPECT_FALSE(Package::WrapPackage(ctx, Package::PackageHeader{0x22, 0, nullptr}, nullptr, length));
}

TEST(UnwrapPackage, FrameSplitAtEveryByteAssemblesAsOneWhole) {
    for (uint32_t mode : {0u, 1u}) {
        Bytes payload(300);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
        // The receiver has to go by the length field here; one that looked for the end byte would
        // stop at the sixth payload byte.
        payload[5] = 0x7E;  // in-band end and magic bytes are plain data
        payload[6] = 0x9F;
        const Bytes frame = Frame(0x82, payload, mode);
        // The frame has 311 bytes. Both ends are included, so one of the two chunks is empty at
        // cut 0 and at cut 311, and an empty chunk must change nothing.
        for (size_t cut = 0; cut <= frame.size(); ++cut) {
            PackageContext ctx;
            ctx.SetChecksumMode(mode);
            Feed(ctx, Bytes(frame.begin(), frame.begin() + cut));
            EXPECT_EQ(ctx.Idle(), cut == 0 || cut == frame.size()) << "cut " << cut;
            EXPECT_EQ(ctx.CompletedFrames(), cut == frame.size() ? 1u : 0u) << "cut " << cut;
            Feed(ctx, Bytes(frame.begin() + cut, frame.end()));
            EXPECT_TRUE(ctx.Idle());
            // Taking the errors resets the count of completed frames but not the waiting frames,
            // so the frame can still be fetched below.
            EXPECT_EQ(ctx.TakeErrors(), 0u);
            const uint8_t* frames[3];
            ASSERT_EQ(ctx.TakeFrames(frames), 1u) << "mode " << mode << " cut " << cut;
            EXPECT_EQ(CmdAndPayload(frames[0]), std::make_pair(uint16_t{0x82}, payload));
        }
    }
}

TEST(UnwrapPackage, FrameFedOneByteAtATime) {
    const Bytes frame = Frame(0x83, {'U', 'I', 'D'});
    PackageContext ctx;
    for (uint8_t byte : frame) Feed(ctx, {byte});
    EXPECT_EQ(Take(ctx), std::make_pair(uint16_t{0x83}, Bytes{'U', 'I', 'D'}));
}

// Each case: the bytes fed in one chunk and what the receiver must end with.
struct ReceiverCase {
    const char* name;
    Bytes input;
    uint32_t slotCount;
    uint32_t pktCount;
    uint32_t errFlags;
    uint16_t newestCmd;  // 0xFFFF when no frame is waiting
};

class ReceiverTable : public testing::TestWithParam<ReceiverCase> {};

TEST_P(ReceiverTable, EndsInExpectedState) {
    const ReceiverCase& c = GetParam();
    PackageContext ctx;
    Feed(ctx, c.input);
    // Has to be read before TakeErrors, which sets the count back to 0.
    EXPECT_EQ(ctx.CompletedFrames(), c.pktCount);
    EXPECT_EQ(ctx.TakeErrors(), c.errFlags);
    EXPECT_EQ(ctx.CompletedFrames(), 0u) << "taking the errors restarts the count";
    const uint8_t* frames[3];
    const uint32_t waiting = ctx.TakeFrames(frames);
    EXPECT_EQ(waiting, c.slotCount);
    // Frames come out oldest first, so the newest is the last one filled in.
    EXPECT_EQ(waiting == 0 ? 0xFFFF : CmdAndPayload(frames[waiting - 1]).first, c.newestCmd);
    EXPECT_EQ(ctx.TakeFrames(frames), 0u);
}

Bytes WithBadChecksum(Bytes frame) {
    // The second byte from the end is the high byte of the checksum. One flipped bit spoils it and
    // leaves length and end byte intact.
    frame[frame.size() - 2] ^= 0x01;
    return frame;
}

Bytes WithoutEndByte(Bytes frame) {
    // The byte fed next then lands where the end byte is expected.
    frame.pop_back();
    return frame;
}

// A 9F in place of the end byte is reported but also counts as the start of the next frame, so
// that frame survives. After a stray 9F it is different: the second 9F is not the expected 8E and
// is dropped without being tried as a new start, so the frame is lost without an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverTable,
    testing::Values(
        ReceiverCase{"two_frames_in_one_chunk", Concat({Frame(0x80), Frame(0x82, {1, 2})}), 2, 2, 0, 0x82},
        ReceiverCase{"len_zero_accepted", Frame(0x85), 1, 1, 0, 0x85},
        ReceiverCase{"garbage_before_magic", Concat({{0x00, 0x7E, 0x9F, 0x8E, 0x11, 0x5C}, Frame(0x80)}), 1, 1, 0,
                     0x80},
        ReceiverCase{"bad_checksum", WithBadChecksum(Frame(0x80, {1, 2, 3})), 0, 0, Package::ERR_CHECKSUM, 0xFFFF},
        ReceiverCase{"bad_checksum_then_good", Concat({WithBadChecksum(Frame(0x80)), Frame(0x81)}), 1, 1,
                     Package::ERR_CHECKSUM, 0x81},
        ReceiverCase{"missing_end_byte_9F_starts_next", Concat({WithoutEndByte(Frame(0x80)), Frame(0x84, {9})}), 1, 1,
                     Package::ERR_END_BYTE, 0x84},
        ReceiverCase{"missing_end_byte_other", Concat({WithoutEndByte(Frame(0x80)), {0x00}}), 0, 0,
                     Package::ERR_END_BYTE, 0xFFFF},
        ReceiverCase{"doubled_9F_is_not_a_start", Concat({{0x9F}, Frame(0x80)}), 0, 0, 0, 0xFFFF},
        ReceiverCase{"four_frames_overwrite_oldest", Concat({Frame(0x80), Frame(0x81), Frame(0x82), Frame(0x83)}), 3, 4,
                     0, 0x83},
        ReceiverCase{"mode_mismatch_is_checksum_error", Frame(0x80, {}, 0), 0, 0, Package::ERR_CHECKSUM, 0xFFFF}),
    [](const testing::TestParamInfo<ReceiverCase>& info) { return std::string(info.param.name); });

TEST(UnwrapPackage, LargestFrameFitsAndStateSurvivesAcrossChunks) {
    // The largest length the 16-bit field can hold, which gives a frame of 65546 bytes. Fed in
    // steps of 4093 it takes 17 chunks, the last of 58 bytes.
    Bytes payload(0xFFFF, 0xA5);
    const Bytes frame = Frame(0x84, payload);
    PackageContext ctx;
    for (size_t pos = 0; pos < frame.size(); pos += 4093) {
        Feed(ctx, Bytes(frame.begin() + pos, frame.begin() + std::min(frame.size(), pos + 4093)));
    }
    EXPECT_EQ(Take(ctx), std::make_pair(uint16_t{0x84}, payload));
    EXPECT_EQ(TakeAll(ctx), 0u);
}

TEST(UnwrapPackage, ResetDropsAPartialFrame) {
    const Bytes frame = Frame(0x80, {1, 2, 3, 4});
    PackageContext ctx;
    // Nine bytes are the magic, command, length and the first payload byte, so the reset comes in
    // the middle of the payload.
    Feed(ctx, Bytes(frame.begin(), frame.begin() + 9));
    ctx.Reset();
    // Without the magic in front, the rest of the frame is skipped as garbage. The whole frame fed
    // afterwards shows that the context still works after a reset.
    Feed(ctx, Bytes(frame.begin() + 9, frame.end()));
    EXPECT_EQ(TakeAll(ctx), 0u);
    Feed(ctx, frame);
    EXPECT_EQ(TakeAll(ctx), 1u);
}
