// SPDX-License-Identifier: Apache-2.0
// OutFile on POSIX: O_NOFOLLOW refuses a link at the end of the path, and
// O_EXCL a name that is already taken.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/out_file.h"

namespace Support {

OutFile::~OutFile() { static_cast<void>(Close()); }

bool OutFile::Open(const std::filesystem::path& path, int flags) {
    if (!Close()) return false;
    // 0666 before the umask, as any program's new files.
    _fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0666);
    return _fd >= 0;
}

bool OutFile::Create(const std::filesystem::path& path) { return Open(path, O_TRUNC); }

bool OutFile::CreateNew(const std::filesystem::path& path) { return Open(path, O_EXCL); }

bool OutFile::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = ::write(_fd, bytes, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

bool OutFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = ::pwrite(_fd, bytes, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        offset += static_cast<uint64_t>(done);
        size -= static_cast<size_t>(done);
    }
    return true;
}

bool OutFile::Sync() { return _fd >= 0 && ::fsync(_fd) == 0; }

bool OutFile::Close() {
    if (_fd < 0) return true;
    const int fd = _fd;
    _fd = -1;
    return ::close(fd) == 0;
}

}  // namespace Support
