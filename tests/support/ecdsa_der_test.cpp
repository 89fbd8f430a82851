// SPDX-License-Identifier: Apache-2.0
// The DER signature reader that feeds CNG: the one minimal encoding is
// taken, right-aligned into r||s; everything else is refused, as libcrypto
// refuses it, so both builds judge every .sig alike.
#include "support/ecdsa_der.h"

#include <gtest/gtest.h>

namespace {

std::string Integer(const std::string& value) { return std::string{0x02, static_cast<char>(value.size())} + value; }
std::string Sequence(const std::string& body) { return std::string{0x30, static_cast<char>(body.size())} + body; }

TEST(EcdsaDerTest, TakesMinimalSignaturesRightAligned) {
    const std::string high(32, '\x80');  // needs its leading zero
    const std::string shorter = "\x01\x02";
    std::string raw;
    ASSERT_TRUE(Support::EcdsaDerToRaw(Sequence(Integer('\0' + high) + Integer(shorter)), raw));
    EXPECT_EQ(raw, high + std::string(30, '\0') + shorter);
}

TEST(EcdsaDerTest, RefusesEveryOtherEncoding) {
    const std::string r = Integer(std::string(32, '\x11'));
    const struct {
        const char* name;
        std::string der;
    } cases[] = {
        {"empty", ""},
        {"one integer", Sequence(r)},
        {"three integers", Sequence(r + r + r)},
        {"bytes after the sequence", Sequence(r + r) + '\0'},
        {"a sequence length beyond the bytes", Sequence(r + r).substr(0, 40)},
        {"an integer length beyond the bytes", Sequence(r + std::string{0x02, 0x21, 0x01})},
        {"a long-form length", std::string{0x30, static_cast<char>(0x81), 0x44} + r + r},
        {"another tag", std::string{0x31, 0x44} + r + r},
        {"a negative integer", Sequence(r + Integer("\x80"))},
        {"a needless leading zero", Sequence(r + Integer(std::string("\0\x7f", 2)))},
        {"zero", Sequence(r + Integer(std::string(1, '\0')))},
        {"an empty integer", Sequence(r + Integer(""))},
        {"a 33-byte value", Sequence(r + Integer('\x01' + std::string(32, '\0')))},
    };
    for (const auto& c : cases) {
        std::string raw = "untouched";
        EXPECT_FALSE(Support::EcdsaDerToRaw(c.der, raw)) << c.name;
        EXPECT_EQ(raw, "untouched") << c.name;
    }
}

}  // namespace
