// SPDX-License-Identifier: Apache-2.0
// The action of each step, one port's start and stop, and the actions that
// are one request each (handshakes, launches, reset, partition table, SSP).
#include "burn/burn_action.h"

#include <cjson/cJSON.h>
#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "burn/burn_timeouts.h"
#include "burn/cali_backup.h"
#include "burn/uid_log.h"
#include "protocol/cmd_codes.h"
#include "support/byte_order.h"
#include "support/console.h"
#include "support/error_code.h"
#include "support/path_text.h"

namespace fs = std::filesystem;

namespace Burn {
namespace {

// Runs the burn steps of one port's device. Perform turns a Step into the method that does it, and
// the methods here mostly send one request through _cmd and answer its ok. Init has to come first,
// since it binds the plan, the job values and the connection, and Start then opens the link. The
// _stop flag is shared with whatever thread calls Stop, and long steps look at it between
// requests. CheckPtable leaves its finding in _skip_ptable_update for UpdatePtable, so the check
// has to run before the update.
constexpr size_t kSspRecordSize = 0x34;
constexpr size_t kSspTextField = 20;

// The 32-bit parameter of "RESET", "SYSOFF" and "ReadUID" entries.
int32_t ParameterOf(const BurnFileItem& item) {
    // An entry with no data or fewer than four bytes counts as parameter 0, so its request is
    // still sent, with four zero bytes.
    if (item.length < 4 || item.data == nullptr) return 0;
    return static_cast<int32_t>(Support::GetLe32(item.data));
}

// A text member of ssp_cfg.json into its zero-padded field; longer text is cut.
void PutSspText(const cJSON* root, const char* key, uint8_t* field) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    // A missing member, or one that is not a string, leaves the field as the zeros the record was
    // created with.
    if (!cJSON_IsString(item)) return;
    // A text of 20 bytes or more fills the whole field and leaves no terminating zero.
    std::memcpy(field, item->valuestring, std::min(std::strlen(item->valuestring), kSspTextField));
}

// The fallback stands in only for a missing key. A key that is present but not a number gives 0,
// so "cs_number": "3" in quotes yields 0 and not the fallback 5.
uint32_t SspNumber(const cJSON* root, const char* key, uint32_t fallback) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    if (!item) return fallback;
    return cJSON_IsNumber(item) ? static_cast<uint32_t>(item->valueint) : 0;
}

}  // namespace

// The members are set only after _cmd accepted the connection, so a failed Init leaves them as
// they were. The connection goes to _cmd before it is moved into _conn; moving it earlier would
// hand over an empty pointer. Only the address of values is kept.
bool BurnAction::Init(int port, std::shared_ptr<const BurnPlan> plan, JobValues& values,
                      std::shared_ptr<Connections::Connection> connection, Burn::IProcObserver* observer) {
    if (!plan) return false;
    const PlanSettings& settings = plan->settings;
    if (!_cmd.Init(connection, static_cast<uint32_t>(port), static_cast<uint32_t>(settings.baud),
                   settings.uartBurn ? 1 : 0, observer)) {
        return false;
    }
    _port = port;
    _plan = std::move(plan);
    _values = &values;
    _conn = std::move(connection);
    _observer = observer;
    return true;
}

// The mutex is the one Stop takes, so a stop from another thread waits until the link is up or has
// failed and cannot fall between clearing the flag and starting. A failed start sets the flag
// again, which makes a later Stop return without touching _cmd.
bool BurnAction::Start() {
    std::lock_guard<std::mutex> lock(_mutex);
    _stop = false;
    const bool started = _cmd.Start();
    if (!started) _stop = true;
    return started;
}

void BurnAction::Stop() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_stop) return;
    // The flag is set before the pending request is ended, so a loop woken by that request's
    // failure already sees the stop and sends nothing more.
    _stop = true;
    SPDLOG_WARN("[BurnAction::Stop] port: {} _cmd.Stop() ", _port);
    _cmd.Stop();
}

bool BurnAction::Perform(Step step, BurnFileItem& item) {
    // There is no default label, so a compiler can warn when a new Step has no case here. A value
    // outside the enumeration ends in the false below.
    switch (step) {
        case Step::HandshakeROM: return HandshakeROM(item);
        case Step::HandshakeMDL: return HandshakeMDL(item);
        case Step::Download32: return Download32(item);
        case Step::Download64x: return Download64x(item);
        case Step::Download64: return Download64(item);
        case Step::DownloadFS: return DownloadFS(item);
        case Step::LaunchMDL: return LaunchMDL(item);
        case Step::LaunchPatch: return LaunchPatch(item);
        case Step::Reset: return Reset(item);
        case Step::Sysoff: return Sysoff(item);
        case Step::PowerOff: return PowerOff(item);
        case Step::ReadUID: return ReadUID(item);
        case Step::DumpFlash: return DumpFlash(item);
        case Step::ChangeBaud: return ChangeBaud(item);
        case Step::UpdatePtable: return UpdatePtable(item);
        case Step::Erase: return Erase(item);
        case Step::Dummy: return Dummy(item);
        case Step::EndProcess: return EndProcess(item);
        case Step::CheckPtable: return CheckPtable(item);
        case Step::BackupCali: return BackupCali(item);
        case Step::ErasePart: return ErasePart(item);
        case Step::SendSsp: return SendSsp(item);
        case Step::TakeIdentity: return TakeIdentity(item);
    }
    return false;
}

void BurnAction::Report(unsigned type, uint64_t value, std::string text) {
    // The observer may be null; progress is then dropped and the step runs on unchanged.
    if (_observer) _observer->OnProgress(static_cast<unsigned>(_port), {type, value, std::move(text)});
}

void BurnAction::ReportItem(unsigned type, const BurnFileItem& item) { Report(type, 0, item.name); }

bool BurnAction::StopRequested() {
    if (!_stop) return false;
    // Only the result that Fail leaves behind matters here: the caller answers a bare false, and
    // LastResult() then tells a cancel from a device error.
    static_cast<void>(_cmd.Fail(Errors::PCK_ERR_CANCEL, "Stop"));
    return true;
}

bool BurnAction::SimpleRequest(uint16_t code, const uint8_t* payload, uint16_t len, Wait wait, const char* text) {
    return _cmd.Exchange(text, code, payload, len, TimeoutMs(wait)).ok;
}

// Both handshakes repeat until the device answers, a stop is requested or the attempts for the
// entry's type run out; a count of 0 or less sets no limit. The connect request follows only an
// answered handshake.
bool BurnAction::Handshake(BurnFileItem& item, bool fromRom) {
    _cmd.SetChecksumMode(fromRom ? 0 : 1);
    // A late answer to an earlier handshake must not stand in for this one.
    _cmd.ClearHandshakeAck();
    const int32_t attempts = HandshakeAttempts(item.type);
    const uint32_t timeout = TimeoutMs(fromRom ? Wait::HandshakeROM : Wait::HandshakeMDL);
    ReportItem(MSG_HANDSHAKE, item);
    bool answered = false;
    for (int32_t attempt = 0; !_stop;) {
        if (attempts > 0 && ++attempt >= attempts) break;
        if (_cmd.Handshake(timeout)) {
            answered = true;
            break;
        }
        // The downloader's handshake is repeated only after a time-out, and any other failure ends
        // it at once. The ROM handshake is repeated after every kind of failure.
        if (!fromRom && _cmd.LastResult().code != Errors::PCK_ERR_TIMEOUT) break;
    }
    if (!answered) return false;
    ReportItem(MSG_CONNECT, item);
    const uint32_t connect_timeout = TimeoutMs(Wait::Connect);
    if (!fromRom) {
        // From the downloader's connect on, every reply must answer a request
        // of its own: a second one means host and device are out of step.
        _cmd.CheckConversation();
        // The downloader is up once it answered the handshake; its connect is a formality.
        static_cast<void>(_cmd.Connect(connect_timeout));
        return true;
    }
    // The ROM's connect gets a second try, which is sent only when the first one failed.
    return _cmd.Connect(connect_timeout).ok || _cmd.Connect(connect_timeout).ok;
}

bool BurnAction::HandshakeROM(BurnFileItem& item) { return Handshake(item, true); }

bool BurnAction::HandshakeMDL(BurnFileItem& item) { return Handshake(item, false); }

bool BurnAction::LaunchMDL(BurnFileItem&) {
    if (StopRequested()) return false;
    return SimpleRequest(Package::PCK_CMD_LAUNCH_MDL, nullptr, 0, Wait::LaunchMDL, "Launch MDL");
}

bool BurnAction::LaunchPatch(BurnFileItem&) {
    if (StopRequested()) return false;
    return SimpleRequest(Package::PCK_CMD_LAUNCH_PATCH, nullptr, 0, Wait::LaunchPatch, "Launch patch");
}

// The progress report goes out before the request, because the device may be gone afterwards. The
// parameter travels as four little-endian bytes and is logged as a signed number: 0xFFFFFFFF is
// sent as FF FF FF FF and shows as -1.
bool BurnAction::EndDeviceRun(uint16_t code, unsigned progress, const BurnFileItem& item, const char* text) {
    const int32_t value = ParameterOf(item);
    Report(progress, 0);
    uint8_t payload[4];
    Support::PutLe32(payload, static_cast<uint32_t>(value));
    // The "Reset" time-out is 0: the request is only sent, the device restarts.
    return _cmd
        .Exchange(text, code, payload, sizeof payload, TimeoutMs(Wait::Reset), "parameter " + std::to_string(value))
        .ok;
}

bool BurnAction::Reset(BurnFileItem& item) {
    return EndDeviceRun(Package::PCK_CMD_RESET, MSG_RESET, item, "Reset");
}

bool BurnAction::Sysoff(BurnFileItem& item) {
    return EndDeviceRun(Package::PCK_CMD_SYSOFF, MSG_POWER_OFF, item, "Sysoff");
}

// Unlike Sysoff, this sends no parameter and is refused once a stop was requested, though both
// report MSG_POWER_OFF.
bool BurnAction::PowerOff(BurnFileItem&) {
    if (StopRequested()) return false;
    Report(MSG_POWER_OFF, 0);
    return _cmd.Exchange("PowerOff", Package::PCK_CMD_POWER_OFF, nullptr, 0, TimeoutMs(Wait::PowerOff)).ok;
}

bool BurnAction::ReadUID(BurnFileItem& item) {
    if (StopRequested()) return false;
    uint8_t payload[4];
    Support::PutLe32(payload, static_cast<uint32_t>(ParameterOf(item)));
    // RecordUid relies on the UID this exchange brought in, so it must run second and only when
    // the exchange succeeded.
    return _cmd.Exchange("ReadUID", Package::PCK_CMD_READ_UID, payload, sizeof payload, TimeoutMs(Wait::ReadUID)) &&
           RecordUid();
}

bool BurnAction::RecordUid() {
    const std::string& uid = _cmd.Uid();
    std::string error;
    if (!AppendUidLogRow(_plan->settings.workDir, static_cast<uint32_t>(_port), uid, error)) {
        // The device's row is its record: without it the burn cannot go on.
        SPDLOG_CRITICAL("[COM {}] [cali] {}", _port, error);
        Support::PrintLine("[cali] " + error);
        static_cast<void>(_cmd.Fail(Errors::PCK_ERR_FILE, "ReadUID", error));
        return false;
    }
    // The flag and the report come only after the row is written, so an observer never hears of a
    // UID that has no row.
    _values->uidRowWritten = true;
    Report(MSG_DEVICE_UID, 0, uid);
    return true;
}

bool BurnAction::ChangeBaud(BurnFileItem& item) {
    ReportItem(MSG_CHANGE_BAUD, item);
    return _cmd.ChangeBaud(TimeoutMs(Wait::ChangeBaud)).ok;
}

// Three replies are told apart. PCK_REP_ACK clears ptableChanged and makes UpdatePtable skip its
// request. PCK_REP_PTABLE_MATCH clears ptableChanged too, but the update is still sent.
// PCK_REP_PTABLE_NOT_MATCH sets ptableChanged when a calibration backup is selected and fails the
// step when it is not.
bool BurnAction::CheckPtable(BurnFileItem&) {
    if (StopRequested()) return false;
    // Cleared before any early return, so that an earlier check's answer cannot suppress this
    // run's update.
    _skip_ptable_update = false;
    // With everything to be erased there is nothing to compare: no request is sent, and
    // UpdatePtable will write the table because the skip flag is now false.
    if (_plan->settings.eraseAll) return true;
    const RequestResult checked =
        _cmd.Exchange("Check Ptable", Package::PCK_CMD_CHECK_PTABLE, nullptr, 0, TimeoutMs(Wait::CheckPtable));
    const uint32_t reply = checked.code;
    bool result = checked.ok;
    if (result && reply == Package::PCK_REP_PTABLE_NOT_MATCH) {
        // A table that differs erases the partitions: only a backup of the
        // calibration lets the burn go on.
        if (_plan->settings.backupCali) {
            _values->ptableChanged = true;
        } else {
            SPDLOG_WARN("WARN: Calibration backup not select !");
            result = false;
        }
    }
    if (reply == Package::PCK_REP_ACK || reply == Package::PCK_REP_PTABLE_MATCH) {
        _values->ptableChanged = false;
    }
    if (reply == Package::PCK_REP_ACK) _skip_ptable_update = true;
    return result;
}

bool BurnAction::UpdatePtable(BurnFileItem& item) {
    SPDLOG_INFO("BurnAction::UpdatePtable");
    if (StopRequested()) return false;
    // CheckPtable found no update necessary, so the step succeeds without a request or a report.
    if (_skip_ptable_update) return true;
    ReportItem(MSG_UPDATE_PTABLE, item);
    return SimpleRequest(Package::PCK_CMD_UPDATE_PTABLE, nullptr, 0, Wait::UpdatePtable, "UpdatePtable");
}

bool BurnAction::Erase(BurnFileItem& item) {
    SPDLOG_INFO("BurnAction::Erase");
    if (StopRequested()) return false;
    ReportItem(MSG_ERASE, item);
    return SimpleRequest(Package::PCK_CMD_ERASE, nullptr, 0, Wait::Erase, "EraseAll");
}

bool BurnAction::ErasePart(BurnFileItem& item) {
    if (_cmd.ErasePart(item.part_id)) return true;
    SPDLOG_ERROR("[ErasePart] Erase rundata fail");
    return false;
}

bool BurnAction::Dummy(BurnFileItem&) { return true; }

bool BurnAction::EndProcess(BurnFileItem&) {
    return SimpleRequest(Package::PCK_CMD_END_PROCESS, nullptr, 0, Wait::EndProcess, "EndProcess");
}

bool BurnAction::BackupCali(BurnFileItem& item) {
    // The CaliBackup exists for this one call and works over this port's command layer, so its
    // requests take their place in the same sequence as the other steps.
    return CaliBackup(_cmd, *_plan, *_values, _observer, _port, _stop).BackupCali(item);
}

bool BurnAction::SendSsp(BurnFileItem&) {
    const fs::path path = Support::PathFromText(_plan->settings.workDir) / "ssp_cfg.json";
    std::error_code ec;
    // The file is optional: without it the step succeeds and sends nothing. An error while looking
    // for it counts as absent too, since the error_code overload does not throw. A file that
    // exists but cannot be opened or parsed fails the step.
    if (!fs::exists(path, ec)) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SPDLOG_ERROR("[SendSsp] doesn't open file: {} ", Support::TextFromPath(path));
        return false;
    }
    SPDLOG_INFO("[SendSsp] Read ssp_cfg.json");
    std::ostringstream text;
    text << in.rdbuf();
    // The pointer frees the JSON tree on every return. The texts belong to that tree, so they are
    // copied into the record while it is alive.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(text.str().c_str()), cJSON_Delete);
    if (!root) {
        SPDLOG_ERROR("[SendSsp] Failed to parse JSON data: {} ", Support::TextFromPath(path));
        return false;
    }
    // The record is 52 bytes (0x34): "bus" at 0 to 19, "cs_type" at 20 to 39, then three
    // little-endian 32-bit numbers at 40, 44 and 48. It starts zeroed because PutSspText writes no
    // padding of its own.
    std::array<uint8_t, kSspRecordSize> record{};
    PutSspText(root.get(), "bus", record.data());
    PutSspText(root.get(), "cs_type", record.data() + kSspTextField);
    Support::PutLe32(record.data() + 40, SspNumber(root.get(), "cs_number", 5));
    Support::PutLe32(record.data() + 44, SspNumber(root.get(), "work_mode", 0));
    // For a file holding just {} the numbers are 5, 0 and 50000000; the last is 0x02FAF080 and is
    // stored as 80 F0 FA 02.
    Support::PutLe32(record.data() + 48, SspNumber(root.get(), "frequence", 50000000));
    return _cmd.Exchange("SendSsp", Package::PCK_CMD_SSP, record.data(), record.size(), kSspTimeoutMs).ok;
}

}  // namespace Burn
