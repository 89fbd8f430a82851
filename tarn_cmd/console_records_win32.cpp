// tarn_cmd's job records on Windows: the record stores (an SQLite file, a
// PostgreSQL server) are not part of the Windows build, so a --records=
// option is refused before any device is burned, as an unwritable store is.
#include <iostream>

#include "console_records.h"

ConsoleRecords::ConsoleRecords(const CmdOptions& options) : _options(options) {}

ConsoleRecords::~ConsoleRecords() = default;

bool ConsoleRecords::Ready() {
    if (_options.records.empty()) return true;
    std::cout << "[RECORDS] cannot be written, no device is burned: job records are not part of the Windows build"
              << std::endl;
    _failed = true;
    return false;
}

void ConsoleRecords::Write(const std::string&, const std::string&, uint32_t, const std::string&,
                           std::chrono::system_clock::time_point, double) {}
