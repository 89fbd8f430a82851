// SPDX-License-Identifier: Apache-2.0
// Turns progress reports into records, queues them, and delivers them to
// the caller's callback from the one worker thread.
#include "controller/process_msg.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "burn/burn_file_item.h"
#include "support/logged_error.h"

namespace Controller {

// The worker's handler captures this and uses _callback, so the worker is stopped before the
// members are destroyed.
MsgProcess::~MsgProcess() { Stop(); }

// A null callback is refused before Stop, so a worker already running keeps its callback and its
// queue.
Errors::Failure MsgProcess::Start(ProgressCallback callback) {
    if (callback == nullptr) return Errors::LoggedFailure("[MsgProcess::Start] progress callback is null");
    Stop();  // the old worker must be joined before its callback is replaced
    _callback = callback;
    auto worker = std::make_shared<Tools::ConcurrentWorker<ProgressMsgPtr>>();
    worker->Start([this](ProgressMsgPtr msg) { ProcessMsg(std::move(msg)); });
    // Published last: a producer that loads the pointer finds a started worker with its callback
    // in place.
    std::atomic_store(&_worker, worker);
    return {};
}

void MsgProcess::Flush() {
    auto worker = std::atomic_load(&_worker);
    if (worker && !worker->WaitHandled(std::chrono::milliseconds(1000))) {
        SPDLOG_WARN("[MsgProcess::Flush] progress reports still queued after a second");
    }
}

// The pointer is taken out before the worker stops, so later pushes find none and return; a second
// Stop does nothing.
void MsgProcess::Stop() {
    auto worker = std::atomic_exchange(&_worker, std::shared_ptr<Tools::ConcurrentWorker<ProgressMsgPtr>>());
    if (worker) worker->Stop();
}

bool MsgProcess::OnProgress(unsigned port, const Burn::ProgressReport& report) {
    const unsigned type = report.type;
    auto msg = std::make_shared<ProgressMsg_t>();
    msg->port = port;
    msg->type = type;
    switch (type) {
        case MSG_FILE_START:
        case MSG_READ_START:
        case MSG_DEVICE_UID: msg->text = report.text; break;
        case MSG_DOWNLOAD_PERCENT:
        case MSG_READ_PERCENT:
        case MSG_FILE_END:
        case MSG_JOB_END:
        case MSG_JOB_VERIFIED:
        // The value is cut to 32 bits and printed unsigned: a job that ends with code -1 reports
        // "4294967295".
        case MSG_PORT_ERROR: msg->text = std::to_string(static_cast<uint32_t>(report.value)); break;
        case MSG_CALI_BACKUP_BEGIN:
        // Kept for GetPortState only; the callback is not told.
        case MSG_CALI_BACKUP_DONE: SetPortState(port, type); return true;
        case MSG_CALI_REPORTED: return true;
        default:
            // Types in range without a case of their own, such as MSG_JOB_START, go out with empty
            // text; others are dropped, still returning true.
            if (type < MSG_JOB_START || type > MSG_JOB_VERIFIED) return true;
            break;
    }
    PushProgressMsg(msg);
    // A new job forgets the backup state its port had from the job before.
    if (type == MSG_JOB_START) {
        std::lock_guard<std::mutex> lock(_portStatesMutex);
        _portStates.erase(port);
    }
    return true;
}

void MsgProcess::PushProgressMsg(ProgressMsgPtr msg) {
    auto worker = std::atomic_load(&_worker);
    if (!worker) return;  // no burn is running: nobody would receive it
    // The reporting thread blocks here, retrying every 10 ms until the queue accepts; the warning
    // comes once, at the third refusal, after about 20 ms.
    for (int failures = 0; !worker->TryPush(msg);) {
        if (++failures == 3) SPDLOG_WARN("Log store push to event queue failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs on the worker thread. The text belongs to the record, so a callback that keeps it must copy
// it.
void MsgProcess::ProcessMsg(ProgressMsgPtr msg) { _callback(msg->port, msg->type, msg->text.c_str()); }

std::optional<uint32_t> MsgProcess::GetPortState(uint32_t port) const {
    std::lock_guard<std::mutex> lock(_portStatesMutex);
    auto it = _portStates.find(port);
    if (it == _portStates.end()) return std::nullopt;
    return it->second;
}

void MsgProcess::SetPortState(uint32_t port, uint32_t state) {
    std::lock_guard<std::mutex> lock(_portStatesMutex);
    _portStates[port] = state;
}

}  // namespace Controller
