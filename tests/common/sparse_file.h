// SPDX-License-Identifier: Apache-2.0
// A file of a given size that takes no disk: a test of a file too large to
// handle needs its size, not its bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

namespace TestSupport {

// Creates or replaces PATH as SIZE bytes of zeros without writing them.
// On Windows the file is set to its end by hand: the C runtime's truncate
// there refuses to grow a file beyond the disk's free space.
inline void MakeSparseFile(const std::filesystem::path& path, uint64_t size) {
#ifdef _WIN32
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path.string());
    DWORD returned = 0;
    ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);  // best effort
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool sized = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
    ::CloseHandle(file);
    if (!sized) throw std::runtime_error("cannot size " + path.string());
#else
    { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(path, size);
#endif
}

}  // namespace TestSupport
