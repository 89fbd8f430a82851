// SPDX-License-Identifier: Apache-2.0
#include "support/failure.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using Errors::Failure;

// Within puts its context in front, so the layer that wraps last reads first, while Message and
// Code stay those of the origin. The text ends with the code and its table text, or with the bare
// number where the table has none, as for 269.
TEST(Failure, ChainGrowsOutwardsThroughTheLayers) {
    struct Case {
        Failure failure;
        const char* message;
        uint32_t code;
        const char* text;
    };
    Case cases[] = {
        {Failure(), "", 0, ""},
        {Failure().Within("job COM3"), "", 0, ""},  // success stays success
        {Failure("[BuildPackage] no package loaded"), "[BuildPackage] no package loaded", 0,
         "[BuildPackage] no package loaded"},
        {Failure("Send data", 263).Within("entry app").Within("job COM3"), "Send data", 263,
         "job COM3: entry app: Send data: 263 TIMEOUT"},
        {Failure("Send data (total 0x1000 of app)", 263).Within("entry", "app"), "Send data (total 0x1000 of app)", 263,
         "entry: app: Send data (total 0x1000 of app): 263 TIMEOUT"},
        {Failure("", 268).Within("job COM4"), "", 268, "job COM4: 268 USB REMOVED"},
        {Failure("wait cancelled", 269), "wait cancelled", 269, "wait cancelled: 269"},  // a code without a text
    };
    for (const Case& c : cases) {
        // The expected truth comes from the row itself: a failure is one with a text or a non-zero
        // code, which leaves just the first two rows as success.
        EXPECT_EQ(static_cast<bool>(c.failure), c.text[0] != '\0' || c.code != 0) << c.text;
        EXPECT_EQ(c.failure.Message(), c.message);
        EXPECT_EQ(c.failure.Code(), c.code);
        EXPECT_EQ(c.failure.Text(), c.text);
    }
}

TEST(Failure, CopiesAreApartAndAMoveLeavesSuccess) {
    Failure first("open", 260);
    Failure copy = first;
    // Within changes the object it is called on, so a chain shared between copies would show up in
    // first.
    copy.Within("port 7");
    EXPECT_EQ(first.Text(), "open: 260 PORT OPEN ERROR");
    EXPECT_EQ(copy.Text(), "port 7: open: 260 PORT OPEN ERROR");
    Failure moved = std::move(copy);
    EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): a moved-from failure is success
    EXPECT_EQ(moved.Text(), "port 7: open: 260 PORT OPEN ERROR");
    // Assignment replaces the old chain; nothing of the earlier text may remain in front.
    first = moved;
    EXPECT_EQ(first.Text(), moved.Text());
}

}  // namespace
