// A fresh directory below the system's temporary directory ($TMPDIR), removed
// with everything in it when the object goes, so a test leaves nothing behind.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace TestSupport {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarn_test_XXXXXX").string();
        // A test without its directory would fail later for a reason far away.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a directory like " + pattern);
        _path = pattern;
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
