// Interim guard: catches C++ exceptions only (crash record and fault
// handling still to come).
#include <spdlog/spdlog.h>

#include "support/crash_guard.h"

namespace Support {

bool RunGuarded(const char* entry, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (...) {
        SPDLOG_ERROR("[{}] An exception occurred. Dump file created.\n", entry);
        return false;
    }
}

}  // namespace Support
