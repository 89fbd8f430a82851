// SPDX-License-Identifier: Apache-2.0
// Runs tarn_sim as a child process for tests and benchmarks: waits for its
// READY line (never a blind sleep), reads its summary, and always ends it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace SimHarness {

class SimProcess {
public:
    // Starts <build dir>/tarn_sim with the configuration directory, the COM
    // name, the summary file in configDir and the extra options.
    SimProcess(const std::filesystem::path& configDir, const std::string& com,
               const std::vector<std::string>& extra = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Waits for the next READY line; false when the simulator ended first or
    // a generous limit passed. Fills the port's name and path.
    bool WaitReady();
    const std::string& PortName() const { return _portName; }
    const std::string& PortPath() const { return _portPath; }
    std::filesystem::path SummaryPath() const { return _summary; }
    // The summary as text after asking for a fresh one (SIGUSR1 is not
    // needed: it is rewritten after every request but data chunks).
    std::string SummaryText() const;

    // SIGTERM and wait; answers the exit status (-1 when it had to be killed).
    int Stop();
    // Waits for the process to end by itself; -1 when the limit passed.
    int WaitExit(int limitMs);
    pid_t Pid() const { return _pid; }

private:
    pid_t _pid = -1;
    int _stdout = -1;
    std::string _pending;
    std::string _portName;
    std::string _portPath;
    std::filesystem::path _summary;
};

}  // namespace SimHarness
