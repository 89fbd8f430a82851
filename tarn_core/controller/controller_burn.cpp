// SPDX-License-Identifier: Apache-2.0
// The controller's burn flow: the burn list built from the loaded package
// and the settings, a burn started on one port or on all, the wait for its
// end, and the jobs' events turned into progress messages.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "controller/controller.h"
#include "support/error_code.h"
#include "support/logged_error.h"

namespace Controller {
namespace {

constexpr uint64_t kWholePartition = ~uint64_t{0};

// A package member as an entry of the burn list.
Burn::BurnFileItem ItemOf(const BuildPkg::PkgFileInfo& member) {
    Burn::BurnFileItem item;
    item.size = member.code_size;
    item.offset = member.code_offset;
    item.address = member.base;
    item.name = member.id;
    item.type = Burn::EntryTypeOf(member.type);
    item.path = member.file;
    item.part_id = member.part_id;
    item.has_file = (member.flag & 1) != 0;
    return item;
}

Burn::BurnFileItem ClosingItem(const char* name, Burn::EntryType type, const uint32_t* parameter) {
    Burn::BurnFileItem item;
    item.name = name;
    item.type = type;
    item.length = sizeof *parameter;
    item.data = reinterpret_cast<const uint8_t*>(parameter);
    return item;
}

// The settings values a burn reads.
Burn::PlanSettings PlanSettingsOf(const Setting::Values& settings, const std::string& work_dir) {
    Burn::PlanSettings values;
    values.workDir = work_dir;
    values.portFilter = settings.burnPortFilter;
    values.checkStation = settings.checkStation;
    values.baud = settings.baud;
    values.uartBurn = settings.uartBurn != 0;
    values.autoDownload = settings.autoDL != 0;
    values.eraseAll = settings.eraseAll == 1;
    values.backupCali = settings.backupCali == 1;
    values.saveCali = settings.saveCali == 1;
    values.overwriteCaliFile = settings.overwriteCaliFile != 0;
    values.usbChargeOff = settings.usbChargeOff == 1;
    values.mdlChangeBaud = settings.mdlChangeBaud == 1;
    values.codeSize = static_cast<uint32_t>(settings.codeSize);
    values.mdlSize = static_cast<uint32_t>(settings.mdlSize);
    return values;
}

}  // namespace

std::shared_ptr<const Burn::BurnPlan> TarnController::MakePlan(bool uart_device) const {
    Burn::PlanSettings settings = PlanSettingsOf(_settings.Get(), _settings.WorkDir());
    settings.uartBurn = settings.uartBurn || uart_device;
    return Burn::MakeBurnPlan(std::move(settings), _cali_size, _factory_size, _burn_files, _identity);
}

bool TarnController::InitBurnFile(bool reset_after_burn) {
    _burn_files.clear();
    const Setting::Values settings = _settings.Get();
    const bool erase_all = settings.eraseAll == 1;
    for (const BuildPkg::PkgFileInfo& member : _pkg_files) {
        if (member.select == 0 || (member.code_size == 0 && member.flag == 1)) continue;
        if ((member.id == "factory" || member.id == "factory_bak") && !erase_all) continue;
        _burn_files.push_back(ItemOf(member));
        if (_burn_files.back().type != Burn::EntryType::Dl) continue;
        for (const BuildPkg::PkgFileInfo& dump : _dump_files) {
            Burn::BurnFileItem read_back;
            read_back.address = dump.base;
            read_back.length = dump.size != 0 ? dump.size : kWholePartition;
            read_back.name = "DUMP [" + dump.part_id + "]";
            read_back.type = Burn::EntryType::DumpFlash;
            read_back.path = dump.file;
            read_back.part_id = dump.part_id;
            _burn_files.push_back(read_back);
        }
        for (const BuildPkg::PkgFileInfo& erased : _pkg_files) {
            if (erased.erase != 2) continue;
            Burn::BurnFileItem erase = ItemOf(erased);
            erase.type = Burn::EntryType::ErasePart;
            erase.has_file = false;
            _burn_files.push_back(erase);
            SPDLOG_INFO("InitBurnFile:file={}", erase.name);
        }
    }
    if (_burn_files.empty()) return false;
    if (!_identity.partition.empty() &&
        std::none_of(_burn_files.begin(), _burn_files.end(),
                     [&](const Burn::BurnFileItem& entry) { return _identity.Writes(entry); })) {
        // Burning on would give every device the same image, or none.
        SPDLOG_ERROR("[InitBurnFile] the package has no selected CODE member for the identity partition {}",
                     _identity.partition);
        return false;
    }
    if (settings.resetAfterBurn == 1 || reset_after_burn) {
        _burn_files.push_back(ClosingItem("reboot", Burn::EntryType::Reset, &_reset_parameter));
    }
    if (settings.shutDown == 1) {
        _burn_files.push_back(ClosingItem("shutdown", Burn::EntryType::Sysoff, &_reset_parameter));
    }
    return true;
}

Errors::Failure TarnController::StartBurn(int port, int device_flag, bool reset_after_burn,
                                           ProgressCallback callback) {
    // A cancel belongs to the wait of the burn before; this burn's waits are its own.
    _cancel = false;
    if (Errors::Failure error = _msg_process.Start(callback)) return error;
    if (!InitBurnFile(reset_after_burn)) return Errors::LoggedFailure("[StartBurn] No burn file");
    if (!_burn_manager->Init(MakePlan(device_flag != 0), &_msg_process, this)) {
        return Errors::LoggedFailure("[StartBurn] _burn_manager->Init() failed ");
    }
    if (!_burn_manager->Start(port)) return Errors::LoggedFailure("[StartBurn] _burn_manager->Start() failed ");
    return {};
}

Errors::Failure TarnController::StarAlltBurn(ProgressCallback callback) {
    if (Errors::Failure error = _msg_process.Start(callback)) return error;
    if (!InitBurnFile(false)) return Errors::LoggedFailure("[StarAlltBurn] No burn file");
    if (!_burn_manager->Init(MakePlan(), &_msg_process, this)) {
        return Errors::LoggedFailure("[StarAlltBurn] _burn_manager->Init() failed ");
    }
    _burn_files.clear();
    _burn_manager->startConnectionMonitor("");
    return {};
}

void TarnController::WaitBurnDone(int port) {
    size_t jobs = 0;
    // A job that came and went before this wait looked (a device pulled out
    // at once) ends the wait as well: waiting for the next would never end.
    while ((jobs = _burn_manager->GetJobNum()) == 0 && _burn_manager->JobsStarted() == 0) {
        // Without a started burn no job can come: waiting would never end.
        if (!_burn_manager->Watching()) return;
        if (_cancel) {
            _burn_manager->CancelJob(port);
            SPDLOG_INFO("[TarnController::WaitBurnDone] User Canceled!");
            return;
        }
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    }
    SPDLOG_INFO("[TarnController::WaitBurnDone] _burn_manager->GetJobNum()=: {}", jobs);
    _burn_manager->WaitJob(port);
    _msg_process.Flush();
}

void TarnController::Stop(int port) {
    _burn_manager->stopConnectionMonitor();
    _burn_manager->endJob(port);
    _burn_manager->clearJobs();
    _msg_process.Stop();
}

int TarnController::OnJobStart(unsigned port, int value) {
    _msg_process.OnProgress(port, {MSG_JOB_START, static_cast<uint64_t>(value), {}});
    return 0;
}

// A success that was read back says so first: an unverified one is told
// apart by the report's absence.
int TarnController::OnJobEnd(unsigned port, int code, unsigned verified, const Errors::Failure& failure) {
    // Kept before the end is reported: whoever hears of it may ask why.
    _burn_manager->RecordFailure(static_cast<int>(port), failure);
    if (code == 0 && verified > 0) _msg_process.OnProgress(port, {MSG_JOB_VERIFIED, verified, {}});
    _msg_process.OnProgress(port, {MSG_JOB_END, static_cast<uint32_t>(code), {}});
    return 0;
}

int TarnController::OnFileStart(unsigned port, const Burn::BurnFileItem& file) {
    _msg_process.OnProgress(port, {MSG_FILE_START, 0, file.name});
    return 0;
}

// The text of type 16 is 1 when the entry's actions failed, else 0.
int TarnController::OnFileEnd(unsigned port, const Burn::BurnFileItem&, bool failed) {
    _msg_process.OnProgress(port, {MSG_FILE_END, failed ? 1u : 0u, {}});
    return 0;
}

int TarnController::OnJobClear(unsigned port, int value) {
    _msg_process.OnProgress(port, {MSG_JOB_CLEAR, static_cast<uint64_t>(value), {}});
    return 0;
}

int TarnController::OnActionStart(unsigned, const Burn::BurnFileItem&, std::string) { return 0; }

int TarnController::OnActionEnd(unsigned, const Burn::BurnFileItem&, std::string, int) { return 0; }

}  // namespace Controller
