// SPDX-License-Identifier: Apache-2.0
#include "support/parse_int.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace Tools {
namespace {

// Reads decimal text through strtol in one helper with three outcomes. ParseInt32 folds both
// failures into an empty optional, while ParseInt32OrThrow gives each its own exception.
enum class Parsed { kNumber, kNotANumber, kOutOfRange };

Parsed Parse(const std::string& text, int32_t& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol leaves errno alone on success, so a stale ERANGE would reject a good number.
    errno = 0;
    const long parsed = std::strtol(begin, &end, 10);
    if (end == begin) return Parsed::kNotANumber;
    // Where long has 64 bits, 2147483648 parses without ERANGE and only the comparison catches it.
    if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return Parsed::kOutOfRange;
    value = static_cast<int32_t>(parsed);
    return Parsed::kNumber;
}

}  // namespace

std::optional<int32_t> ParseInt32(const std::string& text) {
    int32_t value = 0;
    if (Parse(text, value) != Parsed::kNumber) return std::nullopt;
    return value;
}

int32_t ParseInt32OrThrow(const std::string& text) {
    int32_t value = 0;
    switch (Parse(text, value)) {
        case Parsed::kNumber: return value;
        case Parsed::kNotANumber: throw std::invalid_argument("invalid stoi argument");
        case Parsed::kOutOfRange: break;
    }
    throw std::out_of_range("stoi argument out of range");
}

}  // namespace Tools
