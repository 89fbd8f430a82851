// SPDX-License-Identifier: Apache-2.0
// Child-process handling for tarn_sim.
#include "sim_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/file_contents.h"

namespace SimHarness {
namespace {

// Limits for a failing test, not measured times.
constexpr int kReadyLimitMs = 30000;
// How long Stop lets SIGTERM work before it sends SIGKILL.
constexpr int kStopLimitMs = 5000;

}  // namespace

SimProcess::SimProcess(const std::filesystem::path& configDir, const std::string& com,
                       const std::vector<std::string>& extra)
    : _summary(configDir / ("sim_" + com + "_summary.json")) {
    std::vector<std::string> args = {std::string(TARN_BIN_DIR) + "/tarn_sim", "--config-dir=" + configDir.string(),
                                     "--com=" + com, "--summary=" + _summary.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // Made before the fork: the child of a process with other threads may
    // only make async-signal-safe calls until it execs, and an allocation
    // there can wait for ever on a lock another thread held at the fork.
    std::vector<char*> argv;
    // These pointers refer to the strings in args, which must not change or go away before the
    // exec.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    // A failed exec does not throw here: the child exits with 127, and WaitReady returns false at
    // the end of its output.
    _pid = ::fork();
    if (_pid < 0) throw std::runtime_error("fork failed");
    if (_pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    _stdout = out[0];
}

// The pipe stays open until the process has ended, so output during its shutdown does not meet a
// closed pipe.
SimProcess::~SimProcess() {
    Stop();
    if (_stdout >= 0) ::close(_stdout);
}

bool SimProcess::WaitReady() {
    // One deadline covers all the reads, so other output does not extend the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyLimitMs);
    for (;;) {
        size_t newline = _pending.find('\n');
        if (newline != std::string::npos) {
            std::istringstream line(_pending.substr(0, newline));
            // Only the line just taken is removed. If one read brings two READY lines, the second
            // stays here for the next call.
            _pending.erase(0, newline + 1);
            std::string word;
            if (line >> word && word == "READY" && line >> _portName >> _portPath) return true;
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{_stdout, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[256];
        ssize_t n = ::read(_stdout, buffer, sizeof buffer);
        if (n <= 0) return false;
        _pending.append(buffer, static_cast<size_t>(n));
    }
}

std::string SimProcess::SummaryText() const { return TestSupport::ReadFile(_summary); }

int SimProcess::WaitExit(int limitMs) {
    if (_pid < 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int status = 0;
    while (::waitpid(_pid, &status, WNOHANG) == 0) {
        // _pid is kept on a timeout, which is how Stop tells that the process still runs.
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The process has been reaped and its id may be reused, so later calls must not signal or wait
    // for it.
    _pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int SimProcess::Stop() {
    if (_pid < 0) return -1;
    ::kill(_pid, SIGTERM);
    int status = WaitExit(kStopLimitMs);
    // The status cannot decide this, because -1 also stands for a process ended by a signal.
    if (_pid >= 0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
        _pid = -1;
    }
    return status;
}

}  // namespace SimHarness
