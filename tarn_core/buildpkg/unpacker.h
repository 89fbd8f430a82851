// SPDX-License-Identifier: Apache-2.0
// Reading, checking and extracting package files, and writing them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "buildpkg/pkg_format.h"
#include "buildpkg/trust_store.h"
#include "support/failure.h"

namespace BuildPkg {

struct PkgInfo {
    std::string project;
    std::vector<PkgFileInfo> files;
    // What unpacking found: the sizes of the calibration and factory
    // partitions, and the version text of an "md_" member.
    std::optional<uint64_t> caliSize;
    uint64_t factorySize = 0;
    std::optional<std::string> versionText;
    std::string sha256;  // of the package file, read in the same pass as its check
    SignatureVerdict signature;  // what the trust store said of the package
};

// How a package is written beyond what BuildPkg does: a package check and a
// composition trailer (the package tool uses these).
struct PkgWriteOptions {
    uint32_t auth_type = 0;             // 0 none, 1 MD5, 2 CRC-16
    std::filesystem::path composition;  // trailer file; empty for none
};

// The station list of a factory record, read when a package needs one.
using StationList = std::function<std::vector<std::string>()>;

class Unpacker {
public:
    // Checks the package, extracts its members into out_dir and appends them
    // to info; a "factory" member is replaced by the record of the stations
    // that stations() lists, asked for only then. The members are written
    // from the one read that the package check and the SHA-256 take, and
    // removed again when the package check fails or store refuses the
    // signature (a missing store lets every package by). Creating out_dir
    // may throw std::filesystem::filesystem_error.
    [[nodiscard]] Errors::Failure Unpack(const std::filesystem::path& pkg_path, PkgInfo& info,
                                          const std::filesystem::path& out_dir, const StationList& stations,
                                          const TrustStore& store = TrustStore());

    // For tests: runs once a package has passed every check, before what was
    // unpacked is used, where a test changes the package on the disk.
    void SetCheckedHook(std::function<void()> hook) { _checked_hook = std::move(hook); }

    // Writes a package without check and without trailer.
    [[nodiscard]] Errors::Failure BuildPkg(const std::filesystem::path& out_path, const PkgInfo& info);

    [[nodiscard]] Errors::Failure WritePackage(const std::filesystem::path& out_path, const PkgInfo& info,
                                                const PkgWriteOptions& options);

private:
    std::function<void()> _checked_hook;
};

}  // namespace BuildPkg
