// SPDX-License-Identifier: Apache-2.0
// Signals of the simulator: SIGINT and SIGTERM end it cleanly, SIGUSR1 asks
// for a fresh summary. They are blocked except while it waits, so a signal is
// never lost between a check and the wait.
#pragma once

#include <chrono>
#include <cstdint>

namespace Sim {

void InstallSignalHandlers();
bool StopRequested();
bool TakeSummaryRequest();

// Waits until fd (-1: none) has an event, a signal arrives or timeoutMs
// (-1: no limit) passes; answers the poll events, 0 when there were none.
short WaitFor(int fd, int timeoutMs);
// Sleep until the deadline, or for ms; false when a stop was requested
// meanwhile.
bool SleepUntil(std::chrono::steady_clock::time_point deadline);
bool PauseMs(uint32_t ms);

}  // namespace Sim
