// SPDX-License-Identifier: Apache-2.0
#include "support/error_code.h"

#include <gtest/gtest.h>

namespace {

// Runs one table through both lookups, whose texts differ for 268, 270 and 271: these have a
// display text, but the log text falls back to "Unknown" and the number. For 0 and 269 both sides
// fall back.
TEST(ErrorCodeText, TableAndFallbacks) {
    struct Case {
        uint32_t code;
        const char* display;
        const char* log;
    };
    const Case cases[] = {
        {130, "SIZE ERROR", "SIZE ERROR"},     {265, "SIZE ERROR", "SIZE ERROR"},
        {140, "ERROR SIZE", "ERROR SIZE"},     {259, "UNKONWN ERROR", "UNKONWN ERROR"},
        {261, "ALLOC ERROR", "ALLOC ERROR"},   {263, "TIMEOUT", "TIMEOUT"},
        {268, "USB REMOVED", "Unknown268"},    {270, "CHECK STATION ERROR", "Unknown270"},
        {271, "WRITE AT ERROR", "Unknown271"}, {269, "Unknown269", "Unknown269"},
        {0, "Unknown0", "Unknown0"},           {182, "PTABLE SECTOR SIZE NOT MATCH", "PTABLE SECTOR SIZE NOT MATCH"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Errors::TransformErrorText(c.code), c.display) << c.code;
        EXPECT_EQ(Errors::ErrorCodeText(static_cast<int>(c.code)), c.log) << c.code;
    }
    // The two fallbacks keep the sign of their own argument: the top 32-bit value prints unsigned,
    // and -1 keeps its minus.
    EXPECT_EQ(Errors::TransformErrorText(4294967295u), "Unknown4294967295");
    EXPECT_EQ(Errors::ErrorCodeText(-1), "Unknown-1");
}

}  // namespace
