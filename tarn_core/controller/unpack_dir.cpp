// SPDX-License-Identifier: Apache-2.0
// Unpack directories: created under their lock, removed before it is let
// go, and swept when their owner has gone.
#include "controller/unpack_dir.h"

#include <spdlog/spdlog.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <random>
#include <set>
#include <string>

#include "support/path_text.h"

namespace fs = std::filesystem;

namespace Controller {
namespace {

constexpr int kUnpackDirTries = 1000;
constexpr size_t kNameLength = 9;  // "X" + 8 hexadecimal digits
constexpr const char* kLockSuffix = ".lock";

fs::path LockFileOf(const fs::path& dir) {
    fs::path file = dir;
    file += kLockSuffix;
    return file;
}

// The copy's name when entry is a copy directory or its lock file, else empty.
std::string CopyName(const fs::path& entry) {
    std::string name = Support::TextFromPath(entry.filename());
    if (name.size() == kNameLength + std::char_traits<char>::length(kLockSuffix) &&
        name.compare(kNameLength, std::string::npos, kLockSuffix) == 0) {
        name.resize(kNameLength);
    }
    if (name.size() != kNameLength || name[0] != 'X') return {};
    for (size_t i = 1; i < name.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return {};
    }
    return name;
}

}  // namespace

// The lock is taken before the directory exists, so that no sweep can see
// the directory unheld; a name taken already is drawn again. The seed is
// the time in seconds, so another process of the same port may draw the
// same numbers.
fs::path CreateUnpackDir(const fs::path& root, Support::DirLock& lock) {
    fs::create_directories(root);
    std::mt19937 generator(static_cast<std::mt19937::result_type>(std::time(nullptr)));
    std::uniform_int_distribution<uint32_t> draw(1, 0x1FFFFFF);
    for (int i = 0; i < kUnpackDirTries; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "X%08x", draw(generator));
        const fs::path dir = root / name;
        long holder = 0;
        if (!lock.TakeFile(LockFileOf(dir), &holder)) continue;
        if (fs::create_directory(dir)) return dir;
        // A copy left behind under that name: the next sweep removes it.
    }
    throw fs::filesystem_error("no free unpack directory", root, std::make_error_code(std::errc::file_exists));
}

void RemoveUnpackDir(const fs::path& dir, Support::DirLock& lock) {
    fs::remove_all(dir);
    // Windows removes an open file only once it is closed.
    lock.Release();
    std::error_code ignored;
    fs::remove(LockFileOf(dir), ignored);
}

int RemoveAbandonedUnpackDirs(const fs::path& root) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = CopyName(it->path());
        if (!name.empty()) names.insert(name);
    }
    int removed = 0;
    for (const std::string& name : names) {
        const fs::path dir = root / name;
        // Only a directory is a copy (a link is removed, never followed).
        const fs::file_type type = fs::symlink_status(dir, ec).type();
        if (type != fs::file_type::directory && type != fs::file_type::symlink && type != fs::file_type::not_found) {
            continue;
        }
        Support::DirLock owner;
        long holder = 0;
        if (!owner.TakeFile(LockFileOf(dir), &holder)) continue;  // in use
        fs::remove_all(dir, ec);
        if (ec) {
            SPDLOG_WARN("[LoadPackage] a copy left behind cannot be removed: {}: {}", Support::TextFromPath(dir),
                        ec.message());
            continue;
        }
        owner.Release();
        fs::remove(LockFileOf(dir), ec);
        SPDLOG_INFO("[LoadPackage] removed {}, left behind by a process that has ended", Support::TextFromPath(dir));
        ++removed;
    }
    return removed;
}

}  // namespace Controller
