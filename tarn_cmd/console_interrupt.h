// SPDX-License-Identifier: Apache-2.0
// The console interrupt (Ctrl-C) of tarn_cmd, one implementation per
// platform, and the program's own path, which the platform knows best.
#pragma once

#include <string>

// From now on Ctrl-C calls onInterrupt and then prints " User Canceled!"
// instead of ending the process. onInterrupt may run in a signal handler:
// it may only do async-signal-safe work.
void InstallInterruptHandler(void (*onInterrupt)());

// argv[0] when it is a path; a bare name was found through PATH, so the
// system is asked where the program is.
std::string ProgramPath(const std::string& argv0);
