// SPDX-License-Identifier: Apache-2.0
// The regular-file checks on Windows: the path is opened for reading (a
// directory too, so that it can be told apart) and anything that is not a
// file on a disk is refused before a byte is read.
#include <windows.h>

#include <algorithm>

#include "support/regular_file.h"

namespace Support {
namespace {

// An open handle of a regular file, or INVALID_HANDLE_VALUE with the reason in check.
HANDLE OpenRegular(const std::filesystem::path& path, FileCheck& check, uint64_t* size) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        check = FileCheck::kCannotOpen;
        return file;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(file);
        check = FileCheck::kNotRegular;
        return INVALID_HANDLE_VALUE;
    }
    if (size) *size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    check = FileCheck::kRegular;
    return file;
}

}  // namespace

FileCheck CheckRegularFile(const std::filesystem::path& path, uint64_t* size) {
    FileCheck check = FileCheck::kCannotOpen;
    HANDLE file = OpenRegular(path, check, size);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    return check;
}

FileCheck ReadRegularFile(const std::filesystem::path& path, std::string& text, uint64_t limit) {
    FileCheck check = FileCheck::kCannotOpen;
    uint64_t size = 0;
    HANDLE file = OpenRegular(path, check, &size);
    if (file == INVALID_HANDLE_VALUE) return check;
    text.clear();
    char chunk[64 * 1024];
    DWORD got = 0;
    while (true) {
        if (size > limit || text.size() > limit) {
            check = FileCheck::kTooLarge;
            break;
        }
        const auto want = static_cast<DWORD>(std::min<uint64_t>(sizeof chunk - 1, limit - text.size()) + 1);
        if (!::ReadFile(file, chunk, want, &got, nullptr)) check = FileCheck::kCannotOpen;
        if (check != FileCheck::kRegular || got == 0) break;
        text.append(chunk, got);
    }
    ::CloseHandle(file);
    return check;
}

}  // namespace Support
