// SPDX-License-Identifier: Apache-2.0
// Replacing a file's content in one step: written under a temporary name
// beside it, then renamed over it, so readers see the old or the new file.
#pragma once

#include <cstddef>
#include <string>

namespace Sim {

bool ReplaceFile(const std::string& path, const void* data, size_t size, std::string& error);

}  // namespace Sim
