// SPDX-License-Identifier: Apache-2.0
// Temporary file beside the target, then rename.
#include "support/replacing_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#include "support/hex_text.h"
#include "support/path_text.h"

namespace Support {
namespace {

// Replaces a file by writing a randomly named sibling and renaming it over the target. A non-empty
// _temp means the sibling still has to be removed: Open sets it, Commit clears it after the
// rename, and the destructor deletes what it still names. CopyFileReplacing runs the whole
// sequence.
constexpr int kNameTries = 8;

std::string RandomPart() {
    std::random_device source;
    const uint32_t value = source();
    return HexText(reinterpret_cast<const uint8_t*>(&value), sizeof value);
}

}  // namespace

ReplacingFile::~ReplacingFile() {
    if (_temp.empty()) return;
    static_cast<void>(_file.Close());  // the file is dropped either way
    std::error_code ignored;
    std::filesystem::remove(_temp, ignored);
}

bool ReplacingFile::Open() {
    for (int i = 0; i < kNameTries; ++i) {
        // ".<name>.<random>.tmp" beside the target, built from its wide name.
        std::filesystem::path temp = _target;
        // For dir/a.bin the steps give dir/. then dir/.a.bin, then the random part and .tmp.
        // Staying in one directory lets the rename replace the target without copying.
        temp.replace_filename(".");
        temp += _target.filename();
        temp += "." + RandomPart() + ".tmp";
        if (_file.CreateNew(temp)) {
            _temp = temp;
            return true;
        }
    }
    return false;
}

bool ReplacingFile::Commit() {
    if (_temp.empty() || !_file.Close()) return false;
    std::error_code ec;
    std::filesystem::rename(_temp, _target, ec);
    if (ec) return false;
    _temp.clear();
    return true;
}

bool CopyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        error = "cannot read " + TextFromPath(from) + ": " + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    ReplacingFile out(to);
    errno = 0;
    bool written = out.Open();
    char chunk[64 * 1024];
    while (written && in) {
        in.read(chunk, sizeof chunk);
        // The last short read sets the fail bit but still delivers bytes: 100000 bytes arrive as
        // 65536 and 34464. An empty source writes nothing and still succeeds.
        written = in.gcount() == 0 || out.File().Write(chunk, static_cast<size_t>(in.gcount()));
    }
    // Sync comes before Commit because Commit closes the descriptor, and the data must be on disk
    // before the name changes.
    if (!in.bad() && written && out.File().Sync() && out.Commit()) return true;
    error = in.bad() ? "cannot read " + TextFromPath(from) : "cannot write " + TextFromPath(to);
    error += std::string(": ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
}

}  // namespace Support
