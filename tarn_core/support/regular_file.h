// SPDX-License-Identifier: Apache-2.0
// Files named by a caller or a package may be anything: a FIFO, a device or
// a directory is refused at once instead of blocking the open or being read
// for ever (/dev/zero). One implementation per platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Support {

enum class FileCheck { kRegular, kCannotOpen, kNotRegular, kTooLarge };

// Opens path without blocking and looks at what it is. For a regular file
// *size receives its length when asked for.
[[nodiscard]] FileCheck CheckRegularFile(const std::filesystem::path& path, uint64_t* size = nullptr);

// Reads the whole of a regular file into text; anything else is not read.
// A file longer than limit bytes is kTooLarge, and no more than limit + 1
// of its bytes are read (it may grow while it is read).
[[nodiscard]] FileCheck ReadRegularFile(const std::filesystem::path& path, std::string& text,
                                        uint64_t limit = UINT64_MAX);

}  // namespace Support
