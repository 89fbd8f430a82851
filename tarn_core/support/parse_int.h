// Decimal text to int32 with the usual string-to-int rules: leading blanks and
// a sign accepted, trailing text ignored. Throws std::invalid_argument
// ("invalid stoi argument") or std::out_of_range ("stoi argument out of range").
#pragma once

#include <cstdint>
#include <string>

namespace Tools {

int32_t ParseInt32(const std::string& text);

}  // namespace Tools
