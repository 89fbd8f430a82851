// SPDX-License-Identifier: Apache-2.0
// Fuzz target for Unpack: the input is written to a package file and unpacked
// into a fresh directory, both removed again after each run. The reader
// ignores the head's format number, so its lowest bit is free to steer the
// target: when set, pac_size is made to match the input, which lets the
// fuzzer get past the size check and into the table and member handling.
#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "buildpkg/unpacker.h"
#include "common/file_contents.h"
#include "common/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The scratch directory, set up on the first input and removed at exit.
struct Scratch {
    Scratch() {
        spdlog::set_level(spdlog::level::off);
    }
    TestSupport::TempDir dir;
};

const fs::path& WorkDir() {
    static const Scratch scratch;
    return scratch.dir.Path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path pkg = WorkDir() / "input.pkg";
    const fs::path out = WorkDir() / "out";
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.size() >= 16 && (bytes[4] & 1)) {
        uint64_t pac_size = bytes.size();
        for (size_t i = 8; i < 16; ++i, pac_size >>= 8) bytes[i] = static_cast<char>(pac_size & 0xFF);
    }
    TestSupport::WriteFile(pkg, bytes);
    BuildPkg::PkgInfo info;
    try {
        // A refused package is an expected outcome here; only a crash is a finding.
        static_cast<void>(BuildPkg::Unpacker().Unpack(pkg, info, out, [] { return std::vector<std::string>{}; }));
    } catch (const fs::filesystem_error&) {
        // Creating the output directory may throw by contract; nothing else may.
    }
    std::error_code ignored;
    fs::remove_all(out, ignored);
    fs::remove(pkg, ignored);
    return 0;
}
