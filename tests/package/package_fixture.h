// SPDX-License-Identifier: Apache-2.0
// Shared helpers of the package tests: packages written with the library's
// writer, byte patching, and isolated settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "buildpkg/unpacker.h"
#include "common/file_contents.h"
#include "common/temp_dir.h"

namespace PackageTest {

namespace fs = std::filesystem;

using TestSupport::ReadFile;
using TestSupport::TempDir;
using TestSupport::WriteFile;

void SetLe(std::string& bytes, size_t offset, uint64_t value, size_t width);
uint64_t GetLe(const std::string& bytes, size_t offset, size_t width);

// One member as a test writes it: data (may be empty) saved to a file named
// `file` in the work directory before the package is written.
struct Member {
    std::string id;
    std::string type = "CODE";
    std::string file = "";
    std::string data = "";
    std::string part_id = "";
    int32_t flag = 1;
    int32_t select = 1;
    uint32_t erase = 0;
    uint64_t base = 0;
    uint64_t size = 0;
};

// Writes the members' data files below dir/"src" and a package at pkg.
void MakePackage(const fs::path& dir, const fs::path& pkg, const std::vector<Member>& members,
                 const BuildPkg::PkgWriteOptions& options = {}, const std::string& project = "demo");

// An "md_" downloader image whose tag-98 record body has room for body bytes
// and starts with text; a tag-7 record comes first.
std::string DownloaderImage(const std::string& text, uint16_t body = 32);

// The station list of dir/Factory.json, read as a controller configured in
// dir reads it.
BuildPkg::StationList StationsIn(const fs::path& dir);

// Keeps a copy of a package as a seed of the Unpack fuzz target.
void SaveFuzzSeed(const fs::path& pkg, const std::string& name);

}  // namespace PackageTest
