// SPDX-License-Identifier: Apache-2.0
// Password masking for connection strings, in URI and keyword form.
#include "server_target.h"

#include <libpq-fe.h>

#include <cstring>
#include <regex>

namespace Records {
namespace {

// The password libpq would use from the string; empty when none.
std::string PasswordOf(const std::string& target) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(target.c_str(), &error);
    PQfreemem(error);
    std::string password;
    for (PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val) password = option->val;
    }
    PQconninfoFree(options);
    return password;
}

}  // namespace

std::string MaskedTarget(const std::string& target) {
    std::string masked = target;
    const size_t scheme = masked.find("://");
    if (scheme != std::string::npos) {
        const size_t start = scheme + 3;
        const size_t end = masked.find_first_of("/?", start);
        const std::string authority = masked.substr(start, end == std::string::npos ? end : end - start);
        const size_t at = authority.rfind('@');
        const size_t colon = authority.find(':');
        if (at != std::string::npos && colon != std::string::npos && colon < at) {
            masked.replace(start + colon + 1, at - colon - 1, "***");
        }
    }
    static const std::regex kKeyword("(password\\s*=\\s*)('([^'\\\\]|\\\\.)*'|[^&\\s]*)", std::regex::icase);
    masked = std::regex_replace(masked, kKeyword, "$1***");
    return WithoutPassword(masked, target);
}

std::string WithoutPassword(const std::string& text, const std::string& target) {
    const std::string password = PasswordOf(target);
    if (password.empty()) return text;
    std::string out = text;
    for (size_t at = out.find(password); at != std::string::npos; at = out.find(password, at + 3)) {
        out.replace(at, password.size(), "***");
    }
    return out;
}

}  // namespace Records
