// Guard for entry points that must survive a fault in their body: JSON
// exports and worker thread entries.
#pragma once

#include <functional>

namespace Support {

// Runs body. An exception or processor fault escaping it is caught, a crash
// record is written to dump/Tarn-<time>.dmp below the current directory,
// "[<entry>] An exception occurred. Dump file created.\n" is logged at error
// level, and false is returned. True when the body returned normally.
bool RunGuarded(const char* entry, const std::function<void()>& body);

}  // namespace Support
