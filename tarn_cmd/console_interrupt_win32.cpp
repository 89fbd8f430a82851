// SPDX-License-Identifier: Apache-2.0
// Ctrl-C on Windows: a console control handler, which the system runs on a
// thread of its own.
#include <windows.h>

#include <string>

#include "console_interrupt.h"

namespace {

void (*g_on_interrupt)() = nullptr;

BOOL WINAPI ControlHandler(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    g_on_interrupt();
    static const char kLine[] = " User Canceled!\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), kLine, sizeof kLine - 1, &written, nullptr);
    return TRUE;
}

}  // namespace

void InstallInterruptHandler(void (*onInterrupt)()) {
    g_on_interrupt = onInterrupt;
    ::SetConsoleCtrlHandler(ControlHandler, TRUE);
}

std::string ProgramPath(const std::string& argv0) {
    if (argv0.find_first_of("/\\") != std::string::npos) return argv0;
    // The "A" form answers in the ANSI code page, the form the library's
    // exports take paths in.
    char buffer[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return argv0;
    return std::string(buffer, length);
}
