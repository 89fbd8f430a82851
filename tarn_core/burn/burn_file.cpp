// SPDX-License-Identifier: Apache-2.0
#include "burn/burn_file.h"

namespace Burn {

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

// _cur_file is a copy, so changes made through Current() don't reach the list. Past the end it
// keeps the last entry.
void BurnFile::Next() {
    ++_index;
    if (_index < _arr_files.size()) _cur_file = _arr_files[_index];
}

}  // namespace Burn
