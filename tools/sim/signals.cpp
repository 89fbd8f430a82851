// SPDX-License-Identifier: Apache-2.0
// Signal flags and the waits that let signals in.
#include "signals.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <initializer_list>

namespace Sim {
namespace {

// Turns signals into flags that the program polls between its waits. Installation blocks the three
// signals, and the ppoll calls swap in a mask that admits them, so handlers run during a wait. An
// interrupted wait returns early and the flags tell why. InstallSignalHandlers must come first,
// since it fills the mask.
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_summary = 0;
sigset_t g_waitMask;  // the mask in force while waiting: our signals let through

void OnSignal(int signo) {
    if (signo == SIGUSR1)
        g_summary = 1;
    else
        g_stop = 1;
}

}  // namespace

void InstallSignalHandlers() {
    sigset_t blocked;
    sigemptyset(&blocked);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGUSR1}) {
        sigaction(signo, &action, nullptr);
        sigaddset(&blocked, signo);
    }
    signal(SIGPIPE, SIG_IGN);
    sigprocmask(SIG_BLOCK, &blocked, &g_waitMask);
    for (int signo : {SIGINT, SIGTERM, SIGUSR1}) sigdelset(&g_waitMask, signo);
}

bool StopRequested() { return g_stop != 0; }

bool TakeSummaryRequest() {
    bool requested = g_summary != 0;
    // Clearing after the read loses nothing, as SIGUSR1 is blocked here; several signals before
    // this call count as one request.
    g_summary = 0;
    return requested;
}

short WaitFor(int fd, int timeoutMs) {
    pollfd pfd{fd, POLLIN, 0};
    timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    int n = ppoll(&pfd, fd >= 0 ? 1 : 0, timeoutMs >= 0 ? &timeout : nullptr, &g_waitMask);
    // An interrupted wait (-1) answers 0, just like a timeout.
    return n > 0 ? pfd.revents : 0;
}

bool SleepUntil(std::chrono::steady_clock::time_point deadline) {
    // SIGUSR1 also ends ppoll early, so the time left is computed afresh each round.
    while (!StopRequested()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        ppoll(nullptr, 0, &timeout, &g_waitMask);
    }
    return false;
}

bool PauseMs(uint32_t ms) { return SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)); }

}  // namespace Sim
