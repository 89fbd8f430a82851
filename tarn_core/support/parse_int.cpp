#include "support/parse_int.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace Tools {

int32_t ParseInt32(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(begin, &end, 10);
    if (end == begin) throw std::invalid_argument("invalid stoi argument");
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) throw std::out_of_range("stoi argument out of range");
    return static_cast<int32_t>(value);
}

}  // namespace Tools
