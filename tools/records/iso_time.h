// SPDX-License-Identifier: Apache-2.0
// Times as the records keep them: UTC, ISO 8601 with milliseconds, which
// sort as text in the order of time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace Records {

// 2024-05-31T09:15:02.137Z
std::string IsoTime(std::chrono::system_clock::time_point time);

// A time given by an operator ("2024-05-31", "2024-05-31T09:15",
// "2024-05-31 09:15:02", with or without "Z", taken as UTC) in the stored
// form; nothing when it is not a time.
std::optional<std::string> NormalIsoTime(const std::string& text);

// Seconds from one stored time to another (0 when either is not one).
double SecondsBetween(const std::string& from, const std::string& to);

}  // namespace Records
