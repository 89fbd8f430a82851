// SPDX-License-Identifier: Apache-2.0
// Formatting and reading the stored times.
#include "iso_time.h"

#include <cstdio>
#include <ctime>

namespace Records {
namespace {

// Milliseconds since the epoch of a time in any of the accepted forms.
std::optional<long long> EpochMs(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0, used = 0;
    const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used);
    if (fields != 3 || used != 10) return std::nullopt;
    std::string rest = text.substr(10);
    if (!rest.empty() && (rest[0] == 'T' || rest[0] == ' ')) {
        int length = 0;
        if (std::sscanf(rest.c_str() + 1, "%2d:%2d%n", &hour, &minute, &length) != 2 || length != 5) return std::nullopt;
        rest = rest.substr(6);
        if (!rest.empty() && rest[0] == ':') {
            if (std::sscanf(rest.c_str() + 1, "%2d%n", &second, &length) != 1 || length != 2) return std::nullopt;
            rest = rest.substr(3);
            if (!rest.empty() && rest[0] == '.') {
                if (std::sscanf(rest.c_str() + 1, "%3d%n", &ms, &length) != 1 || length != 3) return std::nullopt;
                rest = rest.substr(4);
            }
        }
    }
    if (rest == "Z") rest.clear();
    if (!rest.empty() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    const time_t seconds = timegm(&utc);
    if (utc.tm_mday != day) return std::nullopt;  // 2024-02-31 rolled over
    return static_cast<long long>(seconds) * 1000 + ms;
}

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

std::optional<std::string> NormalIsoTime(const std::string& text) {
    const std::optional<long long> ms = EpochMs(text);
    if (!ms) return std::nullopt;
    return IsoTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(*ms)));
}

double SecondsBetween(const std::string& from, const std::string& to) {
    const std::optional<long long> start = EpochMs(from);
    const std::optional<long long> end = EpochMs(to);
    return start && end ? static_cast<double>(*end - *start) / 1000.0 : 0;
}

}  // namespace Records
