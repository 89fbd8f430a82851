// SPDX-License-Identifier: Apache-2.0
// The members' data written into their files as the package's one read pass
// goes by: what is extracted is exactly what that pass hashed and checked,
// whatever happens to the file on the disk meanwhile or afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "support/failure.h"
#include "support/out_file.h"

namespace BuildPkg {

class MemberWriter {
public:
    // One file to fill with size bytes from offset of the package. A second
    // range for a path already added is dropped: the reader's checks made
    // sure that it holds the same bytes.
    void Add(const std::filesystem::path& path, uint64_t offset, uint64_t size);
    bool Has(const std::filesystem::path& path) const;

    // The next piece of the package, in order from offset 0.
    [[nodiscard]] Errors::Failure Take(uint64_t at, const uint8_t* data, size_t size);
    // After the last piece: every file whole and closed, or why not.
    [[nodiscard]] Errors::Failure Finish();
    // Removes every file this writer created (the package was refused).
    void Discard();

private:
    struct Output {
        std::filesystem::path path;
        uint64_t offset = 0;
        uint64_t size = 0;
        uint64_t written = 0;
        std::unique_ptr<Support::OutFile> file;  // open while the pass is inside its range
    };
    [[nodiscard]] Errors::Failure Close(Output& output);

    std::vector<Output> _outputs;  // by offset once the pass starts
    size_t _next = 0;              // the first output not opened yet
    bool _started = false;
};

}  // namespace BuildPkg
