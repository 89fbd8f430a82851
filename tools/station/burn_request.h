// SPDX-License-Identifier: Apache-2.0
// The BURN_START request for a package that LOAD_PKG loaded.
#pragma once

#include <optional>
#include <string>

namespace Station {

// From LOAD_PKG's project reply: the project name and its members, without
// a read-back list. The JSON family reads numbers as signed 32-bit values
// and widens them with their sign, so values from 2^31 to 2^32 - 1 (an
// address such as 0x80000000) travel as the negative number with the same
// 32 bits, which is what reaches the device. Empty with the reason in error
// when the reply is not a project or a number needs more than 32 bits.
// verifyEvery other than 0 asks for the read-back verify of every Nth device.
std::optional<std::string> BurnRequest(const std::string& project_reply, unsigned verifyEvery, std::string& error);

}  // namespace Station
