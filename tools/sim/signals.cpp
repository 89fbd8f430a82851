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
    g_summary = 0;
    return requested;
}

short WaitFor(int fd, int timeoutMs) {
    pollfd pfd{fd, POLLIN, 0};
    timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    int n = ppoll(&pfd, fd >= 0 ? 1 : 0, timeoutMs >= 0 ? &timeout : nullptr, &g_waitMask);
    return n > 0 ? pfd.revents : 0;
}

bool PauseMs(uint32_t ms) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!StopRequested()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return true;
        WaitFor(-1, static_cast<int>(left));
    }
    return false;
}

}  // namespace Sim
