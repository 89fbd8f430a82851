// SPDX-License-Identifier: Apache-2.0
// The token, the Host and the Origin of a request checked.
#include "http_access.h"

#include <cctype>
#include <fstream>

#include "station_options.h"

namespace Station {
namespace {

// ReadToken's error text spells out both limits, so change them together.
constexpr size_t kMinToken = 16;
constexpr size_t kMaxToken = 256;

bool TokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string("-._~+/=").find(c) != std::string::npos;
}

// The host part of a Host header: "[::1]:8080" -> "::1", "localhost:8080" ->
// "localhost"; empty when what follows the host is not ":" and a port
// number ("127.0.0.1:1@evil.example" names no host of ours).
std::string HostPart(const std::string& host) {
    // Without a colon end is npos, and the whole text is the name. A bracketed address has colons
    // of its own, so the branch below finds its end by the "]" instead.
    size_t end = host.rfind(':');
    std::string name = host.substr(0, end);
    if (!host.empty() && host.front() == '[') {
        end = host.find(']');
        if (end == std::string::npos) return "";
        name = host.substr(1, end - 1);
        ++end;
        if (end < host.size() && host[end] != ':') return "";
    }
    if (end >= host.size()) return name;
    if (host.find_first_not_of("0123456789", end + 1) != std::string::npos) return "";
    return name;
}

// start must be in lower case, as only text is converted.
bool StartsWithNoCase(const std::string& text, const std::string& start) {
    if (text.size() < start.size()) return false;
    for (size_t i = 0; i < start.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != start[i]) return false;
    }
    return true;
}

// Equal bytes, compared in a time that does not depend on where they differ.
bool SameBytes(const std::string& a, const std::string& b) {
    // The loop indexes both texts by the length of a, so the lengths must match first.
    if (a.size() != b.size()) return false;
    // Gathers the differences of all bytes; volatile keeps the compiler from ending the loop at
    // the first one.
    volatile unsigned char differ = 0;
    for (size_t i = 0; i < a.size(); ++i) differ = differ | (a[i] ^ b[i]);
    return differ == 0;
}

}  // namespace

std::optional<std::string> ReadToken(const std::string& file, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read the token file " + file;
        return std::nullopt;
    }
    std::string token;
    // Reading up to a NUL instead of a line end keeps line breaks in the token. Those at the end
    // are stripped below, and one in the middle fails the character check, which refuses a file of
    // two lines.
    std::getline(in, token, '\0');
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    bool usable = token.size() >= kMinToken && token.size() <= kMaxToken;
    for (char c : token) usable = usable && TokenCharacter(c);
    if (!usable) {
        error = "the token file " + file + " must hold one line of 16 to 256 characters of A-Z a-z 0-9 - . _ ~ + / =";
        return std::nullopt;
    }
    return token;
}

bool HttpAccess::IsToken(const std::string& text) const {
    return SameBytes(text, _token);
}

// The first source found decides: the Authorization header, then the cookie, then ?token= on "/"
// alone. A wrong bearer token is therefore refused even when the cookie is right.
std::string HttpAccess::Presented(const httplib::Request& request) const {
    const std::string authorization = request.get_header_value("Authorization");
    // The scheme's name is matched in any letter case.
    const std::string bearer = "bearer ";
    if (StartsWithNoCase(authorization, bearer)) return authorization.substr(bearer.size());
    const std::string cookies = request.get_header_value("Cookie");
    const std::string name = std::string(kCookie) + "=";
    for (size_t at = 0; at < cookies.size();) {
        const size_t end = std::min(cookies.find(';', at), cookies.size());
        size_t start = at;
        while (start < end && cookies[start] == ' ') ++start;
        // The name holds no ";", so a match lies wholly before end and the length cannot go below
        // 0. In "a=1; tarn_token=xyz" the second round has start 5 and end 19, which leaves 3
        // characters from 16 on: "xyz".
        if (cookies.compare(start, name.size(), name) == 0) return cookies.substr(start + name.size(), end - start - name.size());
        at = end + 1;
    }
    if (request.path == "/" && request.has_param("token")) return request.get_param_value("token");
    return "";
}

// 401 asks for a token that is missing; 403 refuses a wrong one, or a Host that is not loopback
// when no token is set.
int HttpAccess::Refusal(const httplib::Request& request) const {
    const std::string host = request.get_header_value("Host");
    if (HasToken()) {
        const std::string presented = Presented(request);
        if (presented.empty()) return 401;
        if (!IsToken(presented)) return 403;
    } else if (!IsLoopback(HostPart(host))) {
        return 403;
    }
    const std::string origin = request.get_header_value("Origin");
    if (request.method == "POST" && !origin.empty() && origin != "http://" + host) return 403;
    return 0;
}

}  // namespace Station
