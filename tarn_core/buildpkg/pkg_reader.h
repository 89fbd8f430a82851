// SPDX-License-Identifier: Apache-2.0
// Opening and checking a package: head, file-info table, the package check
// and the members' layout and file names, plus ranged copies of its bytes.
// Unpack and the package tool run the same checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "buildpkg/pkg_format.h"
#include "support/failure.h"

namespace BuildPkg {

// The one transfer buffer of an Unpack or BuildPkg call, allocated on first use.
class StreamBuffer {
public:
    uint8_t* Get();
    char* GetChars() { return reinterpret_cast<char*>(Get()); }

private:
    std::unique_ptr<uint8_t[]> _bytes;
};

// The composition trailer, kept beside the extracted members.
constexpr const char* kCompositionFileName = "pkg_composition.json";

// Whether extracting the entry writes a file of its name: it carries data,
// or it is a data-less entry with a flag whose name mentions "bin".
bool WritesFile(const PkgFileInfo& entry);

class PkgReader {
public:
    // Receives the package's bytes piece by piece as the check pass reads
    // them, in order from offset 0; an error ends the pass with it.
    using PieceSink = std::function<Errors::Failure(uint64_t at, const uint8_t* data, size_t size)>;

    // Opens the package and runs every check, in this order: open, empty
    // file, head, magic, size, file count, table, each member's data range
    // and file name, then the one pass over the whole file for the package
    // check and the SHA-256, which hands its pieces to sink when given.
    [[nodiscard]] Errors::Failure OpenAndCheck(const std::filesystem::path& path, StreamBuffer& buffer,
                                                const PieceSink& sink = nullptr);

    // False for an auth type this reader does not know: such a package
    // loads, but nothing vouches for its bytes.
    bool AuthTypeKnown() const { return _head.auth_type <= kAuthCrc16; }
    // The SHA-256 of the whole file (lower-case hexadecimal), taken in the
    // pass of the package check; empty before it.
    const std::string& Sha256() const { return _sha256; }
    // The same digest as its 32 bytes, what a signature is checked against.
    const std::string& Sha256Digest() const { return _sha256_digest; }

    // Reads size bytes starting at offset into dest; false on a short read.
    [[nodiscard]] bool ReadRange(uint64_t offset, uint64_t size, uint8_t* dest);

    const PacHead_t& Head() const { return _head; }
    const std::vector<PkgFileInfo>& Table() const { return _table; }

private:
    [[nodiscard]] Errors::Failure Open(const std::filesystem::path& path);
    [[nodiscard]] Errors::Failure CheckAuth(StreamBuffer& buffer, const PieceSink& sink);
    [[nodiscard]] Errors::Failure CheckMembers(StreamBuffer& buffer);
    [[nodiscard]] bool SameBytes(uint64_t first, uint64_t second, uint64_t size, StreamBuffer& buffer);

    std::filesystem::path _path;
    std::ifstream _in;
    PacHead_t _head;
    std::vector<PkgFileInfo> _table;
    std::string _sha256;
    std::string _sha256_digest;
};

}  // namespace BuildPkg
