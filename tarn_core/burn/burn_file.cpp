#include "burn/burn_file.h"

#include <fstream>
#include <memory>

namespace Burn {

bool OpenImage(BurnFileItem& item) {
    if (!item.has_file) return true;
    auto stream = std::make_unique<std::ifstream>(item.path, std::ios::binary | std::ios::ate);
    if (!*stream) return false;
    const std::streamoff length = stream->tellg();
    if (length <= 0) return false;
    stream->seekg(0);
    if (item.offset == 0) {
        item.size = static_cast<uint64_t>(length);
    } else {
        const uint64_t file_length = static_cast<uint64_t>(length);
        if (item.size > file_length || item.offset > file_length - item.size) return false;
        if (!stream->seekg(static_cast<std::streamoff>(item.offset))) return false;
    }
    item.stream = std::move(stream);
    return true;
}

void CloseImage(BurnFileItem& item) { item.stream.reset(); }

bool BurnFile::Init(const std::vector<BurnFileItem>& work) {
    _arr_files = work;
    _index = 0;
    if (_arr_files.empty()) return false;
    _cur_file = _arr_files.front();
    return true;
}

void BurnFile::Rewind() {
    _index = 0;
    if (!_arr_files.empty()) _cur_file = _arr_files.front();
}

void BurnFile::Next() {
    ++_index;
    if (_index < _arr_files.size()) _cur_file = _arr_files[_index];
}

}  // namespace Burn
