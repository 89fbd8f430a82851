// SPDX-License-Identifier: Apache-2.0
#include "whole_number.h"

#include <stdexcept>

namespace Records {

std::optional<uint64_t> WholeNumber(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace Records
