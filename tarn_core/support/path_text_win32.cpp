// SPDX-License-Identifier: Apache-2.0
// Paths as 8-bit text on Windows: the path is wide, the text is converted
// by the system in the ANSI code page (what the "A" functions and the C
// run-time's narrow file calls use) or in UTF-8.
#include <windows.h>

#include "support/path_text.h"

namespace Support {
namespace {

std::filesystem::path Widen(const std::string& text, UINT code_page) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
    return std::filesystem::path(std::move(wide));
}

std::string Narrow(const std::filesystem::path& path, UINT code_page) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int length = ::WideCharToMultiByte(code_page, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(code_page, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

}  // namespace

std::filesystem::path PathFromText(const std::string& text) { return Widen(text, CP_ACP); }

std::string TextFromPath(const std::filesystem::path& path) { return Narrow(path, CP_ACP); }

std::filesystem::path PathFromUtf8(const std::string& text) { return Widen(text, CP_UTF8); }

std::string Utf8FromPath(const std::filesystem::path& path) { return Narrow(path, CP_UTF8); }

}  // namespace Support
