// SPDX-License-Identifier: Apache-2.0
// A fresh directory below the system's temporary directory ($TMPDIR), removed
// with everything in it when the object goes, so a test leaves nothing behind.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace TestSupport {

class TempDir {
public:
    TempDir() {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device random;
        // A name that exists already is not taken: creating the directory
        // is what claims the name.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path candidate = base / ("tarn_test_" + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                _path = candidate;
                return;
            }
        }
        // A test without its directory would fail later for a reason far away.
        throw std::runtime_error("cannot create a directory below " + base.string());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return _path; }
    std::filesystem::path operator/(const std::string& name) const { return _path / name; }

private:
    std::filesystem::path _path;
};

}  // namespace TestSupport
