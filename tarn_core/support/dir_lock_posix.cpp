// SPDX-License-Identifier: Apache-2.0
// DirLock on POSIX: flock(2) on a file in the directory, which the kernel
// drops when the process ends; the holder writes its process id into it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/dir_lock.h"

namespace Support {
namespace {

long ReadHolder(int fd) {
    char text[32] = {};
    if (::pread(fd, text, sizeof text - 1, 0) <= 0) return 0;
    return std::strtol(text, nullptr, 10);
}

}  // namespace

DirLock::~DirLock() { Release(); }

void DirLock::Release() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
    _file.clear();
}

bool DirLock::TakeFile(const std::filesystem::path& lock_file, long* holder) {
    if (_fd >= 0 && lock_file == _file) return true;
    *holder = 0;
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    int locked = 0;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        *holder = ReadHolder(fd);
        ::close(fd);
        return false;
    }
    Release();
    const std::string pid = std::to_string(::getpid()) + "\n";
    const bool written = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) > 0;
    static_cast<void>(written);  // the id only names the holder in another process's message
    _fd = fd;
    _file = lock_file;
    return true;
}

}  // namespace Support
