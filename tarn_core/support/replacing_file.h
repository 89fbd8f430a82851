// SPDX-License-Identifier: Apache-2.0
// A file written under a fresh temporary name beside its target and renamed
// over the target only when it is complete: a reader, or a writer that fails
// half-way, never leaves or sees a partial target, and two writers of the
// same target each write a file of their own.
#pragma once

#include <filesystem>
#include <string>

#include "support/out_file.h"

namespace Support {

class ReplacingFile {
public:
    explicit ReplacingFile(std::filesystem::path target) : _target(std::move(target)) {}
    // Removes the temporary file when it was not committed.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file: "." + the target's name + a random part +
    // ".tmp", in the target's directory.
    [[nodiscard]] bool Open();
    OutFile& File() { return _file; }
    // Closes the file and renames it over the target.
    [[nodiscard]] bool Commit();

private:
    std::filesystem::path _target;
    std::filesystem::path _temp;
    OutFile _file;
};

// Copies from over to through a ReplacingFile, put on the disk before it
// takes to's place: to is either its old self or a whole copy. error says
// why it failed, with the system's reason.
[[nodiscard]] bool CopyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                     std::string& error);

}  // namespace Support
