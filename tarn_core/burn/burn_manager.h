// SPDX-License-Identifier: Apache-2.0
// Runs the burn jobs of all ports: watches the serial ports, starts a job
// for every matching device that shows up, ends it when the device goes,
// sends the AT commands that switch a device into download mode, and keeps
// each port's last result.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "burn/burn_job.h"
#include "burn/burn_plan.h"
#include "burn/job_observer.h"
#include "connection/serialport_monitor.h"
#include "burn/burn_file_item.h"
#include "burn/progress_observer.h"
#include "support/failure.h"

namespace Burn {

class BurnManager {
public:
    // Where a manager learns of ports coming and going: a watcher made anew
    // for each start.
    using PortSource = std::function<std::shared_ptr<Connections::ConnectionMonitor>()>;

    // Watches the system's serial ports.
    BurnManager();
    explicit BurnManager(PortSource ports);
    ~BurnManager();
    BurnManager(const BurnManager&) = delete;
    BurnManager& operator=(const BurnManager&) = delete;

    // The plan every new job follows (with its line rate and UART flag), and
    // where jobs report. Always true.
    [[nodiscard]] bool Init(std::shared_ptr<const BurnPlan> plan, Burn::IProcObserver* procObserver,
                            IJobObserver* jobObserver);
    // Watches the port "COM<port>" only. Always true.
    [[nodiscard]] bool Start(int port);
    // Watches the named port, or every port when portName is empty. An
    // earlier watch is stopped first: there is never more than one.
    void startConnectionMonitor(const std::string& portName);
    // No new jobs; running jobs go on.
    void stopConnectionMonitor();
    // Ports are being watched (a start came and no stop since).
    bool Watching();
    [[nodiscard]] bool startJob(int port, std::shared_ptr<Connections::Connection> connection);
    // Ends and disposes of the port's job (its device went away): 268.
    bool endJob(int port);
    // Stops watching and ends every job: 258 for each.
    void StopAll();
    // StopAll when anything runs. When the library is unloaded the logging
    // library may be gone already: an idle manager must not log then.
    void StopIfBusy();
    // Waits for the port's job to end and records its result, unless the job
    // was taken away meanwhile (whoever took it records its own code).
    void WaitJob(int port);
    // Ends the port's job after a cancel: 269.
    void CancelJob(int port);
    void clearJobs();
    size_t GetJobNum();
    // Jobs started since Init, those already ended and removed included.
    size_t JobsStarted();
    // Every nth device started from now on has what is written read back and
    // compared (0: none, 1: every device).
    void SetVerifyEvery(uint32_t nth);
    bool HasJob(int port);
    // The port's last result, or 266 ("PORT ERROR") when none was recorded.
    int GetLastError(int port);
    // The whole chain of the port's last failure, empty when its last job
    // succeeded or nothing failed on it yet.
    std::string LastFailureText(int port);
    // Keeps a failure of the port (a job's end, a refused start) for
    // LastFailureText; success clears it.
    void RecordFailure(int port, const Errors::Failure& failure);

    // Sends the station query and AT^AUTODL to a device's AT port.
    [[nodiscard]] bool sendATCommand(const std::string& portName, uint32_t port);

    // Port filter: the plan's "BurnPortFilter" split at commas.
    bool isBurnPort(const std::string& description) const;
    bool isATPort(const std::string& description) const;

private:
    void OnPortEvent(const std::string& portName, const std::string& friendlyName, Connections::ConnectionStatus status,
                     std::shared_ptr<Connections::Connection> connection);
    void jobManager();
    // One port event; false ends the event thread (a failed AT step).
    bool HandleEvent(const Connections::NotifyInfo& event);
    // Takes the port's job out of the table: from then on the caller alone
    // ends and disposes of it.
    std::shared_ptr<BurnJob> TakeJob(int port);
    void SetLastError(int port, int code);
    // Records an AT step's failure on the AT port portName and reports it
    // as MSG_PORT_ERROR.
    void RecordPortError(uint32_t port, int code, const std::string& portName);
    static void EndAndDispose(const std::shared_ptr<BurnJob>& job);

    PortSource _ports;
    std::shared_ptr<Connections::ConnectionMonitor> _monitor;
    std::vector<std::string> _port_filters;

    std::mutex _jobs_mutex;  // the job table, the results, the plan and the observers
    std::map<int, std::shared_ptr<BurnJob>> _jobs;
    std::map<int, int> _last_error;
    std::map<int, std::string> _last_failure;  // text of the chain, by port
    std::set<int> _plugged;
    size_t _jobs_started = 0;  // ports whose device got a job and has not gone since
    std::atomic<uint32_t> _verify_every{0};
    std::atomic<uint64_t> _devices_counted{0};  // devices started since SetVerifyEvery
    std::shared_ptr<const BurnPlan> _plan;
    Burn::IProcObserver* _proc_observer = nullptr;
    IJobObserver* _job_observer = nullptr;

    std::mutex _event_mutex;
    std::condition_variable _event_wake;
    std::deque<Connections::NotifyInfo> _events;
    bool _running = false;  // guarded by _event_mutex

    // The settings and the port (empty: every port) of the watch that runs:
    // written before its threads start.
    PlanSettings _watch_settings;
    std::string _only_port;
    std::thread _event_thread;
};

}  // namespace Burn
