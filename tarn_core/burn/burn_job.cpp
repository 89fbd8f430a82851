// SPDX-License-Identifier: Apache-2.0
// The job thread of one port: entry after entry, the actions of its steps, the
// calibration write-back decision, and the end reported once.
#include "burn/burn_job.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "burn/burn_timeouts.h"
#include "burn/cali_files.h"
#include "protocol/cmd_codes.h"
#include "support/crash_guard.h"
#include "support/error_code.h"

namespace fs = std::filesystem;

namespace Burn {
namespace {

// The replies that mean an exchange went well: a step that failed after one
// of them failed on the host's side, not the device's.
bool IsSuccessReply(uint32_t code) {
    return code == Package::PCK_REP_ACK || code == Package::PCK_REP_HANDSHAKE || code == Package::PCK_REP_DATA ||
           code == Package::PCK_REP_UID || code == Package::PCK_REP_DATA_ALT || code == Package::PCK_REP_OK_ALT ||
           code == Package::PCK_REP_PTABLE_MATCH;
}

void PauseMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

BurnJob::BurnJob() : _action_obj(std::make_unique<BurnAction>()), _burnfile_obj(std::make_unique<BurnFile>()) {}

BurnJob::~BurnJob() {
    // The manager stops and joins a job before it deletes it; a thread left
    // running would read a deleted job.
    Stop();
    Join();
    _action_obj.reset();
    _burnfile_obj.reset();
    SPDLOG_WARN("[virtual ~BurnJob()] port; {} destroyed ", _port);
}

bool BurnJob::Init(int port, std::shared_ptr<const BurnPlan> plan,
                   std::shared_ptr<Connections::Connection> connection, Burn::IProcObserver* procObserver,
                   IJobObserver* jobObserver) {
    if (!plan || !_burnfile_obj->Init(plan->work)) return false;
    _plan = std::move(plan);
    if (!_action_obj->Init(port, _plan, _values, std::move(connection), procObserver)) {
        _burnfile_obj->ClearWork();
        return false;
    }
    _job_observer = jobObserver;
    _port = port;
    return true;
}

std::string JobName(int port) { return "job COM" + std::to_string(port); }

void BurnJob::StartThread() {
    std::lock_guard<std::mutex> lock(_thread_mutex);
    // Running from now on, so that a repeated up report cannot take the job
    // for a finished one before its thread got going.
    _job_running = true;
    // The thread object exists before the thread starts, so the thread can
    // log its address without racing the assignment below.
    auto thread = std::make_unique<std::thread>();
    _thread_tag = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(thread.get()));
    *thread = std::thread(&BurnJob::Run_Job, this);
    _job_thread_ptr = std::move(thread);
}

void BurnJob::Stop() {
    // Marked first: the request the stop breaks off must already find the
    // job stopped, or the job ends with that request's failure instead.
    _job_stop = true;
    _action_obj->Stop();
    SPDLOG_INFO("[BurnJob::Stop] Stop ");
}

void BurnJob::Join() {
    std::lock_guard<std::mutex> lock(_thread_mutex);
    if (_job_thread_ptr && _job_thread_ptr->joinable()) _job_thread_ptr->join();
    _job_thread_ptr.reset();
}

void BurnJob::Dispose() {
    _action_obj->Cmd().ReleaseBuffers();
    _burnfile_obj->ClearWork();
}

void BurnJob::Run_Job() {
    if (Support::RunGuarded("RunJob", [this] { RunJob(); })) return;
    // The guard has written the crash record and its log line. The job has
    // no result of its own: end the port so nothing waits for it in vain.
    _result = Errors::PCK_ERR_UNKNOWN;
    _action_obj->Stop();
    _job_running = false;
}

void BurnJob::RunJob() {
    _job_running = true;
    _burnfile_obj->Rewind();
    const uint32_t thread_id = _thread_tag;
    SPDLOG_WARN("[BurnJob::RunJob] Port: {} _job_thread_ptr: {:x} Thread start", _port, thread_id);
    if (!_action_obj->Start()) {
        SPDLOG_INFO("[BurnJob::Start] failed to _action_obj.Start() ");
    } else {
        for (bool first = true; !_job_stop; first = false) RunEntry(first);
    }
    SPDLOG_WARN("[BurnJob::RunJob] port: {} _job_thread_ptr: {:x} Thread exit", _port, thread_id);
    _job_running = false;
}

void BurnJob::RunEntry(bool first) {
    const auto port = static_cast<unsigned>(_port);
    BurnFileItem& entry = _burnfile_obj->Current();
    if (first && _job_observer && _job_observer->OnJobStart(port, 0) != 0) return EndJob(false);
    if (!_action_obj->OpenImage(entry)) return EndJob(false);
    if (_job_observer && _job_observer->OnFileStart(port, entry) != 0) return EndJob(false);
    const std::vector<Step>& steps = _plan->Steps(entry.type);
    if (steps.empty()) return EndJob(false);
    if (entry.type == EntryType::Init) PauseMs(kPauseBeforeRomMs);
    if (entry.type == EntryType::Mdl) PauseMs(kPauseBeforeMdlMs);

    const bool ok = RunSteps(entry, steps);
    if (!DecideWriteBack(entry)) return EndJob(false);
    if (_job_observer && _job_observer->OnFileEnd(port, entry, !ok) != 0) return EndJob(false);
    _action_obj->CloseImage();
    if (!ok) return EndJob(false);

    _burnfile_obj->Next();
    if (!_burnfile_obj->IsEOF()) return;
    SPDLOG_INFO("[RunJob] _burnfile_obj.IsEOF() is true ");
    if (_cali_added) {
        if (!_burnfile_obj->RemovePartfile(_plan->settings.workDir, _action_obj->Cmd().Uid(), port)) {
            return EndJob(false);
        }
        _cali_added = false;
    }
    EndJob(true);
}

bool BurnJob::RunSteps(BurnFileItem& entry, const std::vector<Step>& steps) {
    const auto port = static_cast<unsigned>(_port);
    bool result = false;
    for (const Step step : steps) {
        if (_job_stop) {
            _action_obj->Stop();
            break;
        }
        if (_job_observer && _job_observer->OnActionStart(port, entry, StepName(step)) != 0) continue;
        result = _action_obj->Perform(step, entry);
        if (_job_observer && _job_observer->OnActionEnd(port, entry, StepName(step), result ? 0 : ErrorCode()) != 0) {
            break;
        }
        if (!result) break;
        if (step == Step::HandshakeROM) PauseMs(kPauseAfterRomHandshakeMs);
    }
    return result;
}

bool BurnJob::DecideWriteBack(const BurnFileItem& entry) {
    const auto port = static_cast<uint32_t>(_port);
    const std::string uid = _action_obj->Cmd().Uid();
    const PlanSettings& settings = _plan->settings;
    std::error_code ec;
    if (entry.type == EntryType::Dl && settings.backupCali && !settings.eraseAll && !_values.backupCaliCalled &&
        fs::exists(CaliFilePath(settings.workDir, "Backup", uid, "calibration"), ec)) {
        SPDLOG_INFO(
            "backupcali not called, but cali files already exist in Backup, so call AddPartfile to write cali files "
            "back to DUT!");
        if (!_burnfile_obj->AddPartfile(*_plan, _values, uid, port)) return false;
        _cali_added = true;
    }
    if (settings.backupCali && _values.backupCaliCalled) {
        SPDLOG_INFO("backupcali called, so call AddPartfile!");
        if (!_burnfile_obj->AddPartfile(*_plan, _values, uid, port)) return false;
        _cali_added = true;
        _values.backupCaliCalled = false;
    }
    return true;
}

int BurnJob::ErrorCode() {
    // A device pulled out makes the line fail before the port's removal is
    // reported: the failure is the removal, whatever the line said. Only
    // this job's own line and the report of its own device count: the
    // listing may already show the next device under the port's name.
    if (_removed || _action_obj->Cmd().LineFailed()) return static_cast<int>(Errors::PCK_ERR_USB_REMOVED);
    // A job told to stop ends cancelled, whatever its last request answered.
    if (_job_stop) return static_cast<int>(Errors::PCK_ERR_CANCEL);
    // Out of step, no reply can be trusted to belong to its request, the
    // failing one included.
    if (_action_obj->Cmd().OutOfStep()) return static_cast<int>(Errors::PCK_ERR_PROTOCOL);
    const uint32_t code = _action_obj->Cmd().LastOprCode();
    return code == 0 || IsSuccessReply(code) ? static_cast<int>(Errors::PCK_ERR_UNKNOWN) : static_cast<int>(code);
}

void BurnJob::EndJob(bool ok) {
    // A reply still on its way after the last request counts too.
    _action_obj->Cmd().AwaitQuietLink();
    if (_action_obj->Cmd().OutOfStep()) ok = false;
    const std::string uid = _action_obj->Cmd().Uid();
    // Only this device's row gets the result: without one, the last row is another device's.
    if (_values.uidRowWritten) {
        UpdateUidLog(_plan->settings.workDir, kUidFieldResult, ok ? "ok" : "ng", static_cast<uint32_t>(_port));
        if (ok) {
            SPDLOG_CRITICAL("COM{}-UID:{} [BurnJob::EndJob] OK!", _port, uid);
        } else {
            SPDLOG_CRITICAL("COM{}-UID:{} [BurnJob::EndJob] NG!", _port, uid);
        }
    }
    spdlog::default_logger_raw()->flush();
    _action_obj->CloseImage();
    const int code = ok ? 0 : ErrorCode();
    Errors::Failure failure;
    if (!ok) {
        const RequestResult& last = _action_obj->Cmd().LastResult();
        const std::string step = (last.step.empty() ? "none" : last.step) +
                                 (last.detail.empty() ? std::string() : " (" + last.detail + ")");
        SPDLOG_ERROR("[COM {}] job ends with {} ({}); last step: {}", _port, code, Errors::ErrorCodeText(code), step);
        failure = Errors::Failure(step, static_cast<uint32_t>(code))
                      .Within("entry " + _burnfile_obj->Current().name)
                      .Within(JobName(_port));
    }
    _result = code;
    if (_job_observer) {
        _job_observer->OnJobEnd(static_cast<unsigned>(_port), code, _action_obj->VerifiedPartitions(), failure);
    }
    _job_stop = true;
    _action_obj->Stop();
}

}  // namespace Burn
