// SPDX-License-Identifier: Apache-2.0
// The console control handler, the console's size and virtual-terminal
// mode, and the console file on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>

#include "station_console.h"

namespace Station {
namespace {

std::atomic<void (*)()> g_onStop{nullptr};

// Runs on a thread of the console's; TRUE keeps the process alive for an
// orderly stop.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    void (*stop)() = g_onStop.load();
    if (!stop || (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)) return FALSE;
    stop();
    return TRUE;
}

HANDLE ConsoleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

// Windows has no such signals: a failed write is an error already.
void IgnoreWriteSignals() {}

void OnStopRequest(void (*stop)()) {
    g_onStop = stop;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// A console (not a file, a pipe or NUL) whose virtual-terminal processing is on.
bool TakesControlSequences(int fd) {
    DWORD mode = 0;
    if (!::GetConsoleMode(ConsoleOf(fd), &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           ::SetConsoleMode(ConsoleOf(fd), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

size_t TerminalColumns(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(ConsoleOf(fd), &info)) return 0;
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

int OpenForAppend(const std::string& path) {
    return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_NOINHERIT | _O_BINARY, _S_IREAD | _S_IWRITE);
}

}  // namespace Station
