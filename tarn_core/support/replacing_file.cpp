// Temporary file beside the target, then rename.
#include "support/replacing_file.h"

#include <random>
#include <system_error>

#include "support/hex_text.h"

namespace Support {
namespace {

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
    const std::string name = "." + _target.filename().string() + ".";
    for (int i = 0; i < kNameTries; ++i) {
        const std::filesystem::path temp = _target.parent_path() / (name + RandomPart() + ".tmp");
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

}  // namespace Support
