// SPDX-License-Identifier: Apache-2.0
// A PostgreSQL connection string made fit to show: its password hidden.
#pragma once

#include <string>

namespace Records {

// postgresql://user:secret@host/db becomes postgresql://user:***@host/db,
// and a password=... parameter or keyword becomes password=***.
std::string MaskedTarget(const std::string& target);

// text with every occurrence of the target's password replaced by ***
// (for messages that come back from the server or the client library).
std::string WithoutPassword(const std::string& text, const std::string& target);

}  // namespace Records
