// SPDX-License-Identifier: Apache-2.0
// DirLock on Windows: an exclusive LockFileEx on the lock file in the
// directory, which the system drops when the process ends; the holder
// writes its process id at the start of the file. The lock covers a range
// far past that text, so that another process can still read who holds it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <string>

#include "support/dir_lock.h"

namespace Support {
namespace {

constexpr DWORD kLockOffsetHigh = 0x40000000;

long ReadHolder(HANDLE file) {
    char text[32] = {};
    DWORD got = 0;
    OVERLAPPED at{};
    if (!::ReadFile(file, text, sizeof text - 1, &got, &at) || got == 0) return 0;
    return std::strtol(text, nullptr, 10);
}

}  // namespace

DirLock::~DirLock() { Release(); }

void DirLock::Release() {
    if (_fd >= 0) ::_close(_fd);  // closes the handle and with it the lock
    _fd = -1;
    _file.clear();
}

bool DirLock::TakeFile(const std::filesystem::path& lock_file, long* holder) {
    if (_fd >= 0 && lock_file == _file) return true;
    *holder = 0;
    HANDLE file = ::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED range{};
    range.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        *holder = ReadHolder(file);
        ::CloseHandle(file);
        return false;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        return false;
    }
    Release();
    const std::string pid = std::to_string(::GetCurrentProcessId()) + "\n";
    DWORD written = 0;
    OVERLAPPED start{};
    // The id only names the holder in another process's message.
    if (::SetEndOfFile(file)) static_cast<void>(::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, &start));
    _fd = fd;
    _file = lock_file;
    return true;
}

}  // namespace Support
