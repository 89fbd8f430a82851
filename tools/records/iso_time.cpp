// SPDX-License-Identifier: Apache-2.0
// Formatting and reading the stored times.
#include "iso_time.h"

#include <cstdio>
#include <ctime>

namespace Records {
namespace {

// The field of `count` decimal digits at `at`, digits only: no sign and no
// blank, which the C library's number reading would let through.
std::optional<int> Digits(const std::string& text, size_t at, size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Milliseconds since the epoch of a time in one of the accepted forms:
// YYYY-MM-DD, then optionally T or a blank and hh:mm[:ss[.mmm]], then
// optionally Z.
std::optional<long long> EpochMs(const std::string& text) {
    struct Field {
        size_t at;
        size_t count;
        char before;  // the separator in front of the field, 0 for none
        int* value;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    const Field fields[] = {{0, 4, 0, &year},      {5, 2, '-', &month},   {8, 2, '-', &day}, {11, 2, 'T', &hour},
                            {14, 2, ':', &minute}, {17, 2, ':', &second}, {20, 3, '.', &ms}};
    size_t end = 0;
    for (const Field& field : fields) {
        if (field.before != 0) {
            if (end >= text.size()) break;
            const char separator = text[end];
            const bool matches = separator == field.before || (field.before == 'T' && separator == ' ');
            // The time of day may end after the date, the minutes or the seconds.
            if (!matches) break;
        }
        const std::optional<int> value = Digits(text, field.at, field.count);
        if (!value) return std::nullopt;
        *field.value = *value;
        end = field.at + field.count;
        // Hours come with their minutes.
        if (field.value == &hour && (end >= text.size() || text[end] != ':')) return std::nullopt;
    }
    if (end < 10) return std::nullopt;
    std::string rest = text.substr(end);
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
