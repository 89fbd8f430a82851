// SPDX-License-Identifier: Apache-2.0
// The library's temporary file plus rename.
#include "file_replace.h"

#include <cerrno>
#include <cstring>

#include "support/replacing_file.h"

namespace Sim {

bool ReplaceFile(const std::string& path, const void* data, size_t size, std::string& error) {
    // The temporary name starts with "." and ends in ".tmp", out of "*.json" scans.
    Support::ReplacingFile file(path);
    if (!file.Open() || !file.File().Write(data, size) || !file.Commit()) {
        error = "write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace Sim
