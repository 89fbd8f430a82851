// SPDX-License-Identifier: Apache-2.0
// Keeps other processes out of a directory while this one works in it: two
// processes given the same port would otherwise write the same log and
// device records at once. The hold ends with the process, however it ends.
// One implementation per platform.
#pragma once

#include <filesystem>

namespace Support {

class DirLock {
public:
    DirLock() = default;
    ~DirLock();
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

    // Takes dir (an existing directory) through a lock file in it, ".lock",
    // and lets go of the one held before; holding dir already is success.
    // When another process holds it, *holder receives that process's id
    // (0 when it cannot be read) and the answer is false.
    [[nodiscard]] bool Take(const std::filesystem::path& dir, long* holder) { return TakeFile(dir / ".lock", holder); }
    // The same through the lock file at file (created when missing).
    [[nodiscard]] bool TakeFile(const std::filesystem::path& file, long* holder);
    // Lets go of what is held, if anything.
    void Release();

private:
    std::filesystem::path _file;
    int _fd = -1;
};

}  // namespace Support
