// SPDX-License-Identifier: Apache-2.0
// Files that are not regular files, put where a program expects one: each
// would block an open or be read for ever by a program that does not check.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

struct SpecialFile {
    const char* kind;
    void (*make)(const std::filesystem::path& path);
};

// Windows has neither FIFOs nor device files to link to: a directory there.
inline const std::vector<SpecialFile>& SpecialFiles() {
    static const std::vector<SpecialFile> files = {
#ifndef _WIN32
        {"FIFO without a writer",
         [](const std::filesystem::path& path) {
             if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
         }},
        {"link to /dev/zero",
         [](const std::filesystem::path& path) { std::filesystem::create_symlink("/dev/zero", path); }},
#endif
        {"directory", [](const std::filesystem::path& path) { std::filesystem::create_directory(path); }},
    };
    return files;
}

}  // namespace TestSupport
