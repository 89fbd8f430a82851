// SPDX-License-Identifier: Apache-2.0
// A file the library writes in a directory that may already hold something
// under that name: it is never written through a symbolic link at the end of
// its path. One implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace Support {

class OutFile {
public:
    OutFile() = default;
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    // Creates path, or empties the regular file there; false for a link.
    [[nodiscard]] bool Create(const std::filesystem::path& path);
    // Creates path, which must not exist yet (nor be a link).
    [[nodiscard]] bool CreateNew(const std::filesystem::path& path);
    // Writes at the current position and moves it on.
    [[nodiscard]] bool Write(const void* data, size_t size);
    // Writes at offset; the current position stays.
    [[nodiscard]] bool WriteAt(uint64_t offset, const void* data, size_t size);
    // Puts what was written on the disk itself, so that it survives a
    // power cut; false when that failed.
    [[nodiscard]] bool Sync();
    // False when the file system turns the data down only now.
    [[nodiscard]] bool Close();

    int Descriptor() const { return _fd; }

private:
    [[nodiscard]] bool Open(const std::filesystem::path& path, int flags);
    int _fd = -1;
};

}  // namespace Support
