// SPDX-License-Identifier: Apache-2.0
// Copying a byte range from one file into another inside the kernel, so the
// bytes never pass through this process. One implementation per platform.
#pragma once

#include <cstdint>
#include <filesystem>

#include "support/out_file.h"

namespace BuildPkg {

struct KernelCopy {
    uint64_t copied = 0;   // bytes now at the start of dest, in order
    bool refused = false;  // the kernel cannot copy between these files; the rest is the caller's to copy
};

// Copies size bytes of source, starting at offset, to dest, an open empty
// file, whose position moves on by what was copied. It stops at the first
// refusal or error; a refusal includes the source ending early, which the
// caller's own copy then meets.
KernelCopy CopyInKernel(const std::filesystem::path& source, uint64_t offset, uint64_t size, Support::OutFile& dest);

}  // namespace BuildPkg
