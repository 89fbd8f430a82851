// SPDX-License-Identifier: Apache-2.0
// OutFile on Windows: the file is opened without following a reparse point
// (a symbolic link or junction) at the end of the path and refused when it
// is one; CREATE_NEW refuses a name that is already taken. The handle is
// kept as a C run-time descriptor.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>

#include "support/out_file.h"

namespace Support {

OutFile::~OutFile() { static_cast<void>(Close()); }

bool OutFile::Open(const std::filesystem::path& path, int disposition) {
    if (!Close()) return false;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                static_cast<DWORD>(disposition), FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool plain = ::GetFileInformationByHandle(file, &info) &&
                       !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
    if (!plain || !::SetEndOfFile(file)) {
        ::CloseHandle(file);
        return false;
    }
    _fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (_fd < 0) ::CloseHandle(file);
    return _fd >= 0;
}

bool OutFile::Create(const std::filesystem::path& path) { return Open(path, OPEN_ALWAYS); }

bool OutFile::CreateNew(const std::filesystem::path& path) { return Open(path, CREATE_NEW); }

bool OutFile::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const auto piece = static_cast<unsigned>(std::min<size_t>(size, 1u << 30));
        const int done = ::_write(_fd, bytes, piece);
        if (done <= 0) return false;
        bytes += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

bool OutFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    const __int64 position = ::_telli64(_fd);
    if (position < 0 || ::_lseeki64(_fd, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
    const bool written = Write(data, size);
    return ::_lseeki64(_fd, position, SEEK_SET) >= 0 && written;
}

bool OutFile::Sync() { return _fd >= 0 && ::_commit(_fd) == 0; }

bool OutFile::Close() {
    if (_fd < 0) return true;
    const int fd = _fd;
    _fd = -1;
    return ::_close(fd) == 0;
}

}  // namespace Support
