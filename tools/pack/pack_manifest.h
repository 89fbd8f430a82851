// SPDX-License-Identifier: Apache-2.0
// The manifest of tarn_pack create: a JSON file naming the project and each
// member, with member files given relative to the manifest.
#pragma once

#include <filesystem>
#include <string>

#include "buildpkg/unpacker.h"

namespace PackTool {

// Fills info from the manifest; false with a message in error on bad input.
bool LoadManifest(const std::filesystem::path& manifest, BuildPkg::PkgInfo& info, std::string& error);

}  // namespace PackTool
