// SPDX-License-Identifier: Apache-2.0
// Outputs are opened when the pass reaches their range and closed when it
// leaves it, so only members that overlap are open at once.
#include "buildpkg/member_writer.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "support/logged_error.h"
#include "support/path_text.h"
#include "support/system_reason.h"

namespace fs = std::filesystem;

namespace BuildPkg {
namespace {

// The refusal of a member that could not be written whole.
Errors::Failure CannotExtract(const fs::path& path, const std::string& reason = {}) {
    return Errors::LoggedFailure("[Unpack() Error] Can't extract file:" + Support::TextFromPath(path) + reason);
}

}  // namespace

void MemberWriter::Add(const fs::path& path, uint64_t offset, uint64_t size) {
    // Belongs before the first Take: the sort happens only once, so a later addition could stand
    // out of offset order.
    if (!Has(path)) _outputs.push_back(Output{path, offset, size, 0, nullptr});
}

bool MemberWriter::Has(const fs::path& path) const {
    return std::any_of(_outputs.begin(), _outputs.end(), [&](const Output& output) { return output.path == path; });
}

Errors::Failure MemberWriter::Take(uint64_t at, const uint8_t* data, size_t size) {
    if (!_started) {
        // The opening loop stops at the first output that starts at or after the piece's end,
        // which is right only if offsets ascend.
        std::stable_sort(_outputs.begin(), _outputs.end(),
                         [](const Output& a, const Output& b) { return a.offset < b.offset; });
        _started = true;
    }
    const uint64_t end = at + size;
    // For a piece covering 0 to 100, a member at offset 40 is opened now, while one at offset 100
    // waits for the next piece.
    for (; _next < _outputs.size() && _outputs[_next].offset < end; ++_next) {
        Output& output = _outputs[_next];
        output.file = std::make_unique<Support::OutFile>();
        errno = 0;
        if (!output.file->Create(output.path)) {
            // Returning before _next moves on keeps this path out of Discard, which removes only
            // files that were created here.
            output.file.reset();
            return Errors::LoggedFailure("[Unpack() Error] Can't open file:" + Support::TextFromPath(output.path) +
                                         Support::SystemReason(errno));
        }
    }
    for (size_t i = 0; i < _next; ++i) {
        Output& output = _outputs[i];
        if (!output.file) continue;
        // The overlap of piece and member: with a piece from 0 to 100 and a member of 100 bytes at
        // offset 40, bytes 40 to 100 are written now and the remaining 40 with the next piece.
        const uint64_t from = std::max(at, output.offset);
        const uint64_t to = std::min(end, output.offset + output.size);
        if (from < to) {
            errno = 0;
            if (!output.file->Write(data + (from - at), static_cast<size_t>(to - from))) {
                return CannotExtract(output.path, Support::SystemReason(errno));
            }
            output.written += to - from;
        }
        // An opened member of size 0 writes nothing and is closed here at once, leaving an empty
        // file.
        if (output.offset + output.size <= end) {
            if (Errors::Failure error = Close(output)) return error;
        }
    }
    return {};
}

Errors::Failure MemberWriter::Close(Output& output) {
    errno = 0;
    const bool closed = output.file->Close();
    // Dropped even when closing failed, so that Take passes over this output from now on.
    output.file.reset();
    if (!closed || output.written != output.size) return CannotExtract(output.path, Support::SystemReason(errno));
    return {};
}

Errors::Failure MemberWriter::Finish() {
    for (Output& output : _outputs) {
        if (!output.file && output.written == output.size) continue;
        if (!output.file) return CannotExtract(output.path);
        // A file still open here has a range that runs past the last piece, so its written count
        // falls short and Close refuses it.
        if (Errors::Failure error = Close(output)) return error;
    }
    return {};
}

void MemberWriter::Discard() {
    // Outputs from _next on were never created, so whatever lies at their paths is left alone. A
    // removal that fails does not stop the others.
    for (size_t i = 0; i < _next; ++i) {
        _outputs[i].file.reset();
        std::error_code ignored;
        fs::remove(_outputs[i].path, ignored);
    }
}

}  // namespace BuildPkg
