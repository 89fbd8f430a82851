// SPDX-License-Identifier: Apache-2.0
// The pending write-back record: one line per saved file, "<partition>
// <size> <crc32 in hex>".
#include "burn/cali_journal.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "burn/cali_files.h"
#include "support/crc32.h"
#include "support/path_text.h"
#include "support/replacing_file.h"

namespace fs = std::filesystem;

namespace Burn {
namespace {

// Keeps a record of the saved files that await their write-back and tells whether they are still
// the same. Record takes size and CRC-32 of each file through AppendLine and writes the lines in
// one go; Pending parses them and has Matches digest the files again. The files must therefore be
// in place before Record and stay unchanged while the record counts. A calibration of 4096 bytes
// with CRC 0x1a2b gives "calibration 4096 1a2b".
bool AppendLine(const char* partition, const fs::path& file, std::string& text, std::string& error) {
    const auto digest = Support::DigestOfFile(file);
    if (!digest) {
        error = "cannot read " + Support::TextFromPath(file);
        return false;
    }
    std::ostringstream line;
    line << partition << ' ' << digest->size << ' ' << std::hex << digest->crc << '\n';
    text += line.str();
    return true;
}

bool Matches(const fs::path& file, uint64_t size, uint32_t crc) {
    const auto digest = Support::DigestOfFile(file);
    return digest && digest->size == size && digest->crc == crc;
}

}  // namespace

WriteBackJournal::WriteBackJournal(const std::string& workDir, const std::string& uid)
    : _path(Support::PathFromText(workDir) / "Backup" / (UidFileStem(uid) + ".pending")),
      _calibration(CaliFilePath(workDir, "Backup", uid, "calibration")),
      _factory(CaliFilePath(workDir, "Backup", uid, "factory")) {}

bool WriteBackJournal::Record(bool withFactory, std::string& error) const {
    std::string text;
    if (!AppendLine("calibration", _calibration, text, error)) return false;
    if (withFactory && !AppendLine("factory", _factory, text, error)) return false;
    Support::ReplacingFile file(_path);
    // Cleared so that the message below cannot show an older error; EIO stands in when no step
    // sets errno.
    errno = 0;
    if (!file.Open() || !file.File().Write(text.data(), text.size()) || !file.File().Sync() || !file.Commit()) {
        error = "cannot write " + Support::TextFromPath(_path) + ": " + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool WriteBackJournal::Pending(bool& withFactory) const {
    std::ifstream in(_path);
    if (!in) return false;
    bool calibration = false;
    withFactory = false;
    std::string partition;
    uint64_t size = 0;
    uint32_t crc = 0;
    // std::hex stays set on the stream, so std::dec is needed again for the size on the second
    // line.
    while (in >> partition >> std::dec >> size >> std::hex >> crc) {
        if (partition == "calibration" && Matches(_calibration, size, crc)) {
            calibration = true;
        } else if (partition == "factory" && Matches(_factory, size, crc)) {
            withFactory = true;
        } else {
            return false;  // a saved file changed or went away: the record cannot be trusted
        }
    }
    // An empty record fails for want of calibration, and one with a non-number in a number's place
    // stops short of the end.
    return calibration && in.eof();
}

bool WriteBackJournal::Remove() const {
    std::error_code ec;
    // Removing a record that does not exist is no error, so it counts as gone.
    fs::remove(_path, ec);
    return !ec;
}

}  // namespace Burn
