// SPDX-License-Identifier: Apache-2.0
// One device on one port: the burn list worked through entry by entry on a
// thread of its own, with the job's events reported to its observer and its
// result written into the UID log.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "burn/burn_action.h"
#include "burn/burn_file.h"
#include "burn/burn_plan.h"
#include "burn/job_values.h"
#include "burn/job_observer.h"

namespace Burn {

// How a failure names the job of a port: "job COM3".
std::string JobName(int port);

class BurnJob {
public:
    BurnJob();
    virtual ~BurnJob();
    BurnJob(const BurnJob&) = delete;
    BurnJob& operator=(const BurnJob&) = delete;

    [[nodiscard]] bool Init(int port, std::shared_ptr<const BurnPlan> plan,
                            std::shared_ptr<Connections::Connection> connection, Burn::IProcObserver* procObserver,
                            IJobObserver* jobObserver);
    // Starts the job's thread; throws std::system_error when it cannot.
    void StartThread();
    // Any thread: ends a pending request; the job ends at its next test.
    void Stop();
    // Any thread, before Stop: the port's device was reported gone, so the
    // job ends as removed (268) whatever its last request answered.
    void MarkRemoved() { _removed = true; }
    // Waits for the job's thread to end (not from the job's own thread).
    void Join();
    // The thread is inside RunJob.
    bool Running() const { return _job_running; }
    // The job's result once it ended: 0 success, else the error code; -1
    // while it has not ended (or ended without a result, when its port
    // could not be opened).
    int Result() const { return _result; }
    // Read-back files of this job go to a folder of its port.
    void SetDumpDirPerPort(bool perPort) { _action_obj->SetDumpDirPerPort(perPort); }
    void SetVerify(bool verify) { _action_obj->SetVerify(verify); }
    // Frees the buffers and the work list before the job is deleted.
    void Dispose();

private:
    void Run_Job();
    void RunJob();
    // One entry of the list; the first also reports the job's start.
    void RunEntry(bool first);
    // The entry's steps in order; the result of the last one performed.
    [[nodiscard]] bool RunSteps(BurnFileItem& entry, const std::vector<Step>& steps);
    // Queues the write-back of saved calibration; false when that failed.
    [[nodiscard]] bool DecideWriteBack(const BurnFileItem& entry);
    void EndJob(bool ok);
    int ErrorCode();

    std::shared_ptr<const BurnPlan> _plan;
    JobValues _values;
    std::unique_ptr<BurnAction> _action_obj;
    std::unique_ptr<BurnFile> _burnfile_obj;
    IJobObserver* _job_observer = nullptr;
    std::unique_ptr<std::thread> _job_thread_ptr;
    std::atomic<uint32_t> _thread_tag{0};  // low bits of the thread object's address, for the log
    int _port = 0;
    std::atomic<bool> _job_stop{false};
    std::atomic<bool> _job_running{false};
    std::atomic<bool> _removed{false};
    std::atomic<int> _result{-1};
    std::mutex _thread_mutex;
    bool _cali_added = false;
};

}  // namespace Burn
