// SPDX-License-Identifier: Apache-2.0
// Paths as 8-bit text on Linux: a path is its bytes, whatever they encode.
#include "support/path_text.h"

namespace Support {

std::filesystem::path PathFromText(const std::string& text) { return std::filesystem::path(text); }

std::string TextFromPath(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path PathFromUtf8(const std::string& text) { return std::filesystem::path(text); }

std::string Utf8FromPath(const std::filesystem::path& path) { return path.native(); }

}  // namespace Support
