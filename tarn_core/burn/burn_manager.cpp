// SPDX-License-Identifier: Apache-2.0
// The manager's job table and its event thread. Port reports arrive from the
// port poller and are queued; the event thread starts and ends jobs one
// report at a time, so a slow job end never holds up the port polling.
#include "burn/burn_manager.h"

#include <spdlog/spdlog.h>

#include "support/console.h"
#include "support/error_code.h"
#include "support/file_helpers.h"
#include "support/parse_int.h"

namespace Burn {

BurnManager::~BurnManager() { StopIfBusy(); }

void BurnManager::StopIfBusy() {
    if (Watching() || GetJobNum() > 0) StopAll();
}

bool BurnManager::Init(std::shared_ptr<const BurnPlan> plan, Burn::IProcObserver* procObserver,
                       IJobObserver* jobObserver) {
    std::lock_guard<std::mutex> lock(_jobs_mutex);
    _plan = std::move(plan);
    _jobs.clear();
    _jobs_started = 0;
    _proc_observer = procObserver;
    _job_observer = jobObserver;
    return true;
}

BurnManager::BurnManager() : BurnManager([] { return std::make_shared<Connections::SerialPortMonitor>(115200); }) {}

BurnManager::BurnManager(PortSource ports) : _ports(std::move(ports)) {}

bool BurnManager::Start(int port) {
    startConnectionMonitor("COM" + std::to_string(port));
    return true;
}

void BurnManager::startConnectionMonitor(const std::string& portName) {
    stopConnectionMonitor();
    {
        std::lock_guard<std::mutex> lock(_jobs_mutex);
        _watch_settings = _plan ? _plan->settings : PlanSettings{};
    }
    const PlanSettings& settings = _watch_settings;
    // A start takes the filter as it is now: pieces of an earlier start's
    // filter would let devices on ports it no longer names be burned.
    _port_filters = Tools::SplitString(settings.portFilter, ",");
    _only_port = portName;

    _monitor = _ports();
    _monitor->_callback = [this](const std::string& name, const std::string& friendly,
                                 Connections::ConnectionStatus status,
                                 std::shared_ptr<Connections::Connection> connection) {
        OnPortEvent(name, friendly, status, std::move(connection));
    };
    // OnPortEvent only queues the report for the event thread.
    _monitor->_callbackQueuesOnly = true;
    if (Errors::Failure error = _monitor->Start()) SPDLOG_ERROR("[startConnectionMonitor] {}", error.Message());
    {
        std::lock_guard<std::mutex> lock(_event_mutex);
        _running = true;
    }
    _event_thread = std::thread(&BurnManager::jobManager, this);
}

void BurnManager::stopConnectionMonitor() {
    if (_monitor) _monitor->Stop();
    {
        std::lock_guard<std::mutex> lock(_event_mutex);
        _running = false;
    }
    _event_wake.notify_all();
    if (_event_thread.joinable()) _event_thread.join();
}

bool BurnManager::Watching() {
    std::lock_guard<std::mutex> lock(_event_mutex);
    return _running;
}

bool BurnManager::isBurnPort(const std::string& description) const {
    if (description.empty() || description.find(" AT") != std::string::npos) return false;
    for (const std::string& piece : _port_filters) {
        if (description.find(piece) != std::string::npos) return true;
    }
    return false;
}

bool BurnManager::isATPort(const std::string& description) const {
    if (description.empty()) return false;
    for (const std::string& piece : _port_filters) {
        if (piece.find(" AT") != std::string::npos && description.find(piece) != std::string::npos) return true;
    }
    return false;
}

void BurnManager::OnPortEvent(const std::string& portName, const std::string& friendlyName,
                              Connections::ConnectionStatus status,
                              std::shared_ptr<Connections::Connection> connection) {
    SPDLOG_INFO("[RegisterConnectionEvent] serial port: {} description: {} status: {} ", portName, friendlyName,
                static_cast<int>(status));
    {
        std::lock_guard<std::mutex> lock(_event_mutex);
        _events.push_back(Connections::NotifyInfo{portName, friendlyName, status, std::move(connection)});
    }
    _event_wake.notify_one();
}

void BurnManager::jobManager() {
    std::unique_lock<std::mutex> lock(_event_mutex);
    while (true) {
        _event_wake.wait(lock, [this] { return !_running || !_events.empty(); });
        if (!_running) break;
        const Connections::NotifyInfo event = std::move(_events.front());
        _events.pop_front();
        lock.unlock();
        const bool go_on = HandleEvent(event);
        lock.lock();
        if (!go_on) {
            // A failed AT step ends the watch: a caller waiting for a job
            // learns it, and reads the port's code, instead of waiting forever.
            _running = false;
            break;
        }
    }
    _events.clear();
}

bool BurnManager::HandleEvent(const Connections::NotifyInfo& event) {
    const int port = Tools::ParseInt32(event.portName.substr(std::min<size_t>(3, event.portName.size()))).value_or(0);
    const bool up = event.status == Connections::Up;
    if (up && isATPort(event.friendlyName) && !sendATCommand(event.portName, static_cast<uint32_t>(port))) {
        return false;
    }
    if (!_only_port.empty() && _only_port != event.portName) return true;
    if (!isBurnPort(event.friendlyName)) return true;
    const std::string label = "[COM " + std::to_string(port) + "]";
    if (up) {
        SPDLOG_WARN("[RegisterConnectionEvent] new serial port: {} is found! ", port);
        Support::PrintLine(label + " Detected !");
        // A refused start is logged and recorded by startJob itself.
        static_cast<void>(startJob(port, event.connection));
        Support::PrintLine(label + " Downloading ...");
    } else {
        SPDLOG_WARN("[RegisterConnectionEvent] serial port: {} disappeared! ", port);
        {
            std::lock_guard<std::mutex> lock(_jobs_mutex);
            _plugged.erase(port);
        }
        endJob(port);
        Burn::IProcObserver* observer;
        {
            std::lock_guard<std::mutex> lock(_jobs_mutex);
            observer = _proc_observer;
        }
        if (observer) observer->OnProgress(static_cast<unsigned>(port), {MSG_PORT_ERROR, Errors::PCK_ERR_USB_REMOVED, {}});
    }
    return true;
}

bool BurnManager::startJob(int port, std::shared_ptr<Connections::Connection> connection) {
    std::shared_ptr<BurnJob> finished;
    std::shared_ptr<const BurnPlan> plan;
    Burn::IProcObserver* proc_observer;
    IJobObserver* job_observer;
    {
        std::lock_guard<std::mutex> lock(_jobs_mutex);
        auto found = _jobs.find(port);
        if (found != _jobs.end()) {
            // The port watch repeats its list once after its first scan, and
            // after a listing that failed: a device that stayed plugged in is
            // not burned a second time (and a caller waiting for its job is
            // not handed another one), and while its job runs the repeat is
            // no failure of the port that would stand in for the job's own.
            if (_plugged.count(port) != 0) {
                SPDLOG_INFO("[startJob] port {} stayed plugged in since its job: not burned again", port);
                return false;
            }
            if (found->second->Running()) {
                SPDLOG_ERROR("[BurnManager::addJob] PCK_ERR_PORT_BUSY  port: {}", port);
                _last_error[port] = Errors::PCK_ERR_PORT_BUSY;
                _last_failure[port] =
                    Errors::Failure("a job still runs on the port", Errors::PCK_ERR_PORT_BUSY).Within(JobName(port)).Text();
                return false;
            }
            SPDLOG_ERROR("[BurnManager::addJob]   delete pJob  port: {}", port);
            finished = found->second;
            _jobs.erase(found);
        }
        plan = _plan;
        proc_observer = _proc_observer;
        job_observer = _job_observer;
    }
    if (finished) EndAndDispose(finished);

    auto job = std::make_shared<BurnJob>();
    if (!job->Init(port, std::move(plan), std::move(connection), proc_observer, job_observer)) {
        SPDLOG_INFO("[startJob] failed to init job of serial port: {} ", port);
        return false;
    }
    // Jobs of every port at once read back into folders of their own.
    job->SetDumpDirPerPort(_only_port.empty());
    const uint32_t verifyEvery = _verify_every;
    job->SetVerify(verifyEvery != 0 && _devices_counted++ % verifyEvery == 0);
    {
        // Cleared before the thread starts: a job that fails at once
        // records its failure before the block below could run.
        std::lock_guard<std::mutex> lock(_jobs_mutex);
        _last_error[port] = 0;
        _last_failure.erase(port);
    }
    job->StartThread();
    {
        std::lock_guard<std::mutex> lock(_jobs_mutex);
        _jobs[port] = job;
        _plugged.insert(port);
        ++_jobs_started;
    }
    SPDLOG_CRITICAL("[startJob] succeed to create job of serial port: {} ", port);
    return true;
}

std::shared_ptr<BurnJob> BurnManager::TakeJob(int port) {
    std::lock_guard<std::mutex> lock(_jobs_mutex);
    auto found = _jobs.find(port);
    if (found == _jobs.end()) return nullptr;
    std::shared_ptr<BurnJob> job = std::move(found->second);
    _jobs.erase(found);
    return job;
}

void BurnManager::EndAndDispose(const std::shared_ptr<BurnJob>& job) {
    job->Stop();
    job->Join();
    job->Dispose();
}

bool BurnManager::endJob(int port) {
    std::shared_ptr<BurnJob> job = TakeJob(port);
    if (!job) return true;
    // Recorded before the job is ended: a caller waiting for it reads the
    // port's result as soon as the job's thread is gone.
    SetLastError(port, Errors::PCK_ERR_USB_REMOVED);
    job->MarkRemoved();
    EndAndDispose(job);
    SPDLOG_CRITICAL("[endJob] End thread of serial port: {} ", port);
    return true;
}

void BurnManager::StopAll() {
    SPDLOG_INFO("[BurnManager::StopAll] StopAll");
    stopConnectionMonitor();
    std::map<int, std::shared_ptr<BurnJob>> jobs;
    {
        std::lock_guard<std::mutex> lock(_jobs_mutex);
        jobs.swap(_jobs);
    }
    for (auto& [port, job] : jobs) {
        if (!job) continue;
        SPDLOG_INFO("[BurnManager::StopAll] Stop port {} ", port);
        SetLastError(port, Errors::PCK_ERR_CANCEL);
        EndAndDispose(job);
    }
}

void BurnManager::WaitJob(int port) {
    std::shared_ptr<BurnJob> job;
    {
        std::lock_guard<std::mutex> lock(_jobs_mutex);
        auto found = _jobs.find(port);
        if (found == _jobs.end()) return;
        job = found->second;
    }
    job->Join();
    std::lock_guard<std::mutex> lock(_jobs_mutex);
    auto found = _jobs.find(port);
    if (found == _jobs.end() || found->second != job) return;
    // A job that ended without a result was stopped before it got one.
    _last_error[port] = job->Result() >= 0 ? job->Result() : static_cast<int>(Errors::PCK_ERR_CANCEL);
}

void BurnManager::CancelJob(int port) {
    std::shared_ptr<BurnJob> job = TakeJob(port);
    if (!job) return;
    SetLastError(port, Errors::PCK_ERR_USER_CANCEL);
    EndAndDispose(job);
}

void BurnManager::clearJobs() {
    std::lock_guard<std::mutex> lock(_jobs_mutex);
    _jobs.clear();
}

size_t BurnManager::JobsStarted() {
    std::lock_guard<std::mutex> lock(_jobs_mutex);
    return _jobs_started;
}

void BurnManager::SetVerifyEvery(uint32_t nth) {
    _verify_every = nth;
    _devices_counted = 0;
}

size_t BurnManager::GetJobNum() {
    std::lock_guard<std::mutex> lock(_jobs_mutex);
    return _jobs.size();
}

bool BurnManager::HasJob(int port) {
    std::lock_guard<std::mutex> lock(_jobs_mutex);
    return _jobs.count(port) != 0;
}

int BurnManager::GetLastError(int port) {
    std::lock_guard<std::mutex> lock(_jobs_mutex);
    auto found = _last_error.find(port);
    return found == _last_error.end() ? static_cast<int>(Errors::PCK_ERR_PORT) : found->second;
}

std::string BurnManager::LastFailureText(int port) {
    std::lock_guard<std::mutex> lock(_jobs_mutex);
    auto found = _last_failure.find(port);
    return found == _last_failure.end() ? std::string() : found->second;
}

void BurnManager::RecordFailure(int port, const Errors::Failure& failure) {
    std::string text = failure.Text();
    std::lock_guard<std::mutex> lock(_jobs_mutex);
    if (text.empty()) {
        _last_failure.erase(port);
    } else {
        _last_failure[port] = std::move(text);
    }
}

void BurnManager::SetLastError(int port, int code) {
    std::lock_guard<std::mutex> lock(_jobs_mutex);
    _last_error[port] = code;
}

void BurnManager::RecordPortError(uint32_t port, int code, const std::string& portName) {
    const Errors::Failure failure =
        Errors::Failure("AT port " + portName, static_cast<uint32_t>(code)).Within(JobName(static_cast<int>(port)));
    Burn::IProcObserver* observer;
    {
        std::lock_guard<std::mutex> lock(_jobs_mutex);
        _last_error[static_cast<int>(port)] = code;
        _last_failure[static_cast<int>(port)] = failure.Text();
        observer = _proc_observer;
    }
    if (observer) observer->OnProgress(port, {MSG_PORT_ERROR, static_cast<uint64_t>(code), {}});
}

}  // namespace Burn
