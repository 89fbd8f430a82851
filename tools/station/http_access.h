// SPDX-License-Identifier: Apache-2.0
// Who may use the dashboard. With a token, every request must carry it (an
// "Authorization: Bearer" header, or the cookie that opening the page with
// ?token= sets). Without one the dashboard listens on loopback only and
// answers only requests addressed to a loopback name, so that a web page
// whose host name resolves to 127.0.0.1 cannot read it. Commands are taken
// from the dashboard's own pages only (their Origin), never from another
// site's form.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>

namespace Station {

// The token in file: one line of 16 to 256 characters from A-Z a-z 0-9 and
// "-._~+/=" (what a header and a cookie carry unchanged). nullopt with the
// reason in error otherwise; the reason never holds the file's content.
std::optional<std::string> ReadToken(const std::string& file, std::string& error);

class HttpAccess {
public:
    // The cookie that holds the token in a browser.
    static constexpr const char* kCookie = "tarn_token";

    explicit HttpAccess(std::string token) : _token(std::move(token)) {}

    // 0 when the request may go on, else the status to refuse it with.
    int Refusal(const httplib::Request& request) const;
    // Whether text is the token (in constant time).
    bool IsToken(const std::string& text) const;
    bool HasToken() const { return !_token.empty(); }

private:
    std::string Presented(const httplib::Request& request) const;

    std::string _token;
};

}  // namespace Station
