// SPDX-License-Identifier: Apache-2.0
// Ctrl-C on Linux: a SIGINT handler.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include "console_interrupt.h"

namespace {

void (*g_on_interrupt)() = nullptr;

// Only async-signal-safe work: the caller's handler and write(2).
void SignalHandler(int signal_number) {
    if (signal_number != SIGINT) return;
    g_on_interrupt();
    static const char kLine[] = " User Canceled!\n";
    ssize_t ignored = write(STDOUT_FILENO, kLine, sizeof kLine - 1);
    (void)ignored;
}

}  // namespace

void InstallInterruptHandler(void (*onInterrupt)()) {
    g_on_interrupt = onInterrupt;
    struct sigaction action {};
    action.sa_handler = SignalHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    // Past a file-size limit a write fails (EFBIG) and the library says so;
    // the signal would end the process without a word.
    signal(SIGXFSZ, SIG_IGN);
}

std::string ProgramPath(const std::string& argv0) {
    if (argv0.find('/') != std::string::npos) return argv0;
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : argv0;
}
