// SPDX-License-Identifier: Apache-2.0
// Windows has no call that copies a byte range between two open files inside
// the kernel: every copy is refused, and the caller copies through its buffer.
#include "buildpkg/file_copy.h"

namespace BuildPkg {

KernelCopy CopyInKernel(const std::filesystem::path&, uint64_t, uint64_t, Support::OutFile&) {
    return KernelCopy{0, true};
}

}  // namespace BuildPkg
