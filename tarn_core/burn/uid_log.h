// SPDX-License-Identifier: Apache-2.0
// The per-port UID log "UID/COM<n>_UID.csv" below the work directory: one
// CRLF-terminated row per device, whose last four two-character fields are
// later overwritten in place, counted back from the end of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Burn {

std::filesystem::path UidLogPath(const std::string& workDir, uint32_t port);

// Appends the row "<uid>,<local time>,NA,NA,NA,NA" (after the header line
// when the file is new). The UID comes from the device: its control bytes
// are written as \xNN, and it is quoted when it holds a comma or a quote.
// error says why the row could not be written.
[[nodiscard]] bool AppendUidLogRow(const std::string& workDir, uint32_t port, const std::string& uid,
                                   std::string& error);

}  // namespace Burn
