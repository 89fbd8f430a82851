// SPDX-License-Identifier: Apache-2.0
// The regular-file checks on POSIX: open(2) with O_NONBLOCK, so a FIFO
// without a writer or a device does not hold the open up, then fstat(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/regular_file.h"

namespace Support {
namespace {

// An open descriptor of a regular file, or -1 with the reason in check.
int OpenRegular(const std::filesystem::path& path, FileCheck& check, uint64_t* size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        check = FileCheck::kCannotOpen;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        check = FileCheck::kNotRegular;
        return -1;
    }
    if (size) *size = static_cast<uint64_t>(info.st_size);
    check = FileCheck::kRegular;
    return fd;
}

}  // namespace

FileCheck CheckRegularFile(const std::filesystem::path& path, uint64_t* size) {
    FileCheck check = FileCheck::kCannotOpen;
    const int fd = OpenRegular(path, check, size);
    if (fd >= 0) ::close(fd);
    return check;
}

FileCheck ReadRegularFile(const std::filesystem::path& path, std::string& text, uint64_t limit) {
    FileCheck check = FileCheck::kCannotOpen;
    uint64_t size = 0;
    const int fd = OpenRegular(path, check, &size);
    if (fd < 0) return check;
    text.clear();
    char chunk[64 * 1024];
    for (;;) {
        if (size > limit || text.size() > limit) {
            check = FileCheck::kTooLarge;
            break;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk - 1, limit - text.size()) + 1);
        const ssize_t got = ::read(fd, chunk, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) check = FileCheck::kCannotOpen;
        if (got <= 0) break;
        text.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return check;
}

}  // namespace Support
