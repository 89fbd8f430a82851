// SPDX-License-Identifier: Apache-2.0
// The kernel copy through copy_file_range(2): the page cache is copied to the
// destination without a round trip through user space.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "buildpkg/file_copy.h"

namespace BuildPkg {
namespace {

// The answers that mean "not between these files", as opposed to a failed copy.
bool IsRefusal(int error) { return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

KernelCopy CopyBetween(int in, int out, uint64_t offset, uint64_t size) {
    KernelCopy result;
    auto in_offset = static_cast<off_t>(offset);
    while (result.copied < size) {
        // At most 1 GiB a call keeps the count within what the call can answer.
        const auto piece = static_cast<size_t>(std::min<uint64_t>(size - result.copied, uint64_t{1} << 30));
        const ssize_t done = ::copy_file_range(in, &in_offset, out, nullptr, piece, 0);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            result.refused = done == 0 || IsRefusal(errno);
            break;
        }
        result.copied += static_cast<uint64_t>(done);
    }
    return result;
}

}  // namespace

KernelCopy CopyInKernel(const std::filesystem::path& source, uint64_t offset, uint64_t size, Support::OutFile& dest) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    // A source that cannot be opened here is left to the caller's own copy.
    if (in < 0) return KernelCopy{0, true};
    const KernelCopy result = CopyBetween(in, dest.Descriptor(), offset, size);
    ::close(in);
    return result;
}

}  // namespace BuildPkg
