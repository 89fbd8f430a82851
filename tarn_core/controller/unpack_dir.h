// SPDX-License-Identifier: Apache-2.0
// The unpacked copies of packages below a work directory's "tmp": each is a
// directory "X" + 8 hexadecimal digits, held by its process through the
// lock file beside it ("X1a2b3c4d.lock") for as long as the copy is in
// use. The lock ends with the process however it ends, so a copy whose lock
// is free belongs to nobody: a crash or a kill left it behind. A process id
// is never trusted for this (another program may have the id by now).
#pragma once

#include <filesystem>

#include "support/dir_lock.h"

namespace Controller {

// Creates a fresh copy directory below root (created when missing) and
// takes its lock in lock (which lets go of what it held). May throw
// std::filesystem::filesystem_error.
std::filesystem::path CreateUnpackDir(const std::filesystem::path& root, Support::DirLock& lock);

// Removes dir, a copy held through lock, and then its lock file. May throw
// std::filesystem::filesystem_error.
void RemoveUnpackDir(const std::filesystem::path& dir, Support::DirLock& lock);

// Removes every copy below root whose lock is free, never one in use by
// this or another process; what cannot be removed stays. Answers how many
// went.
int RemoveAbandonedUnpackDirs(const std::filesystem::path& root);

}  // namespace Controller
