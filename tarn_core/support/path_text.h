// SPDX-License-Identifier: Apache-2.0
// Paths as 8-bit text. The exports take and give paths as 8-bit text in the
// system's code page (the ANSI code page on Windows, bytes as they are on
// Linux), and the library keeps a path that it holds as text in that same
// form; JSON texts carry paths in UTF-8. Every change between such a text
// and a std::filesystem::path goes through here: on Windows the standard
// library's own narrow conversions follow neither form (it reads a narrow
// path as Latin-1 and writes one as UTF-8).
#pragma once

#include <filesystem>
#include <string>

namespace Support {

// 8-bit text in the system's code page, as the exports take it.
std::filesystem::path PathFromText(const std::string& text);
// The path as such text. On Windows a letter that the ANSI code page lacks
// becomes '?', as in every "A" function of the system.
std::string TextFromPath(const std::filesystem::path& path);

// UTF-8 text, as JSON carries it.
std::filesystem::path PathFromUtf8(const std::string& text);
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace Support
