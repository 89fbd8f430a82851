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
// when the file is new). The UID comes from the device, so it is written as
// a quoted CSV field whenever it holds a comma, a quote or a line break.
[[nodiscard]] bool AppendUidLogRow(const std::string& workDir, uint32_t port, const std::string& uid);

}  // namespace Burn
