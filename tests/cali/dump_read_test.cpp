// SPDX-License-Identifier: Apache-2.0
// "DumpFlash" against the scripted device: a read answered with another
// length than asked ends the read-back with 276 and a console line naming
// the partition and the sizes, and nothing is taken for the partition's data.
#include "cali_fixture.h"
#include "common/console_capture.h"
#include "support/path_text.h"

namespace CaliTest {
namespace {

using DumpReads = CaliFixture;

TEST_F(DumpReads, ReadOfAnotherLengthEndsWithItsCause) {
    struct Case {
        const char* name;
        int oddReplyAt;
        int oddBy;
        std::string console;
    };
    const Case cases[] = {
        {"short first chunk", 1, -1, "[COM 7] READ LENGTH ERROR: partition app: 64 bytes asked at offset 0x0, 63 came"},
        {"long middle chunk", 2, 1, "[COM 7] READ LENGTH ERROR: partition app: 64 bytes asked at offset 0x40, 65 came"},
        {"short last chunk", 3, -1, "[COM 7] READ LENGTH ERROR: partition app: 22 bytes asked at offset 0x80, 21 came"},
    };
    const Device pristine = device;
    Burn::BurnFileItem entry;
    entry.type = Burn::EntryType::DumpFlash;
    entry.part_id = "app";
    entry.length = 150;
    entry.path = Support::TextFromPath(workDir / "Dump" / "dump_app.bin");
    plan->readBack = {entry};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device = pristine;
        device.parts["app"] = Pattern(160, 3);  // one chunk more than the entry asks for
        device.oddReplyAt = c.oddReplyAt;
        device.oddBy = c.oddBy;
        const TestSupport::ConsoleCapture console;
        Burn::BurnFileItem item;
        EXPECT_FALSE(action.Perform(Burn::Step::DumpFlash, item));
        EXPECT_EQ(cmd.LastOprCode(), 276u);
        EXPECT_EQ(console.Lines(),
                  (std::vector<TestSupport::ConsoleCapture::Line>{{Support::ConsoleStream::Out, c.console}}));
    }
    // The same read answered as asked.
    device = pristine;
    device.parts["app"] = Pattern(160, 3);
    Burn::BurnFileItem item;
    EXPECT_TRUE(action.Perform(Burn::Step::DumpFlash, item));
    EXPECT_EQ(Read(workDir / "Dump" / "dump_app.bin"),
              Bytes(device.parts["app"].begin(), device.parts["app"].begin() + 150));
}

}  // namespace
}  // namespace CaliTest
