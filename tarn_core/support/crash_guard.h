// SPDX-License-Identifier: Apache-2.0
// Guard for entry points that must survive a fault in their body: JSON
// exports and worker thread entries.
//
// What it cannot do: a C++ exception unwinds the body as usual, but after a
// processor fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) control jumps straight
// back to the guard and no destructor of the body runs. A lock the body held
// stays held, memory it owned is leaked and objects it was changing may be
// half changed. A caller that guards code holding a lock must decide what
// becomes of that lock when false comes back (the command layer's receive
// thread releases the receiver's lock and ends its port). A fault inside the
// logging library itself may leave the logger's own lock held; the guard's
// log line then never comes.
#pragma once

#include <functional>

namespace Support {

// Runs body. An exception or processor fault escaping it is caught, a crash
// record is written to dump/Tarn-<time>.dmp below the current directory,
// "[<entry>] An exception occurred. Dump file created.\n" is logged at error
// level, and false is returned. True when the body returned normally.
[[nodiscard]] bool RunGuarded(const char* entry, const std::function<void()>& body);

}  // namespace Support
