// SPDX-License-Identifier: Apache-2.0
// The JSON-message export family. Every export runs under the crash guard;
// replies are printed compactly with cJSON and given back through
// TARN_API_MESSAGE_RELEASE. A request member of the wrong kind where text
// belongs is answered like a missing one and changes nothing.
#include <cjson/cJSON.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "api/api_state.h"
#include "api/identity_source.h"
#include "api/json_message.h"
#include "api/json_project.h"
#include "api/json_settings.h"
#include "setting/burn_setting.h"
#include "support/crash_guard.h"
#include "support/error_code.h"
#include "support/file_logger.h"
#include "support/parse_int.h"
#include "tarn_api.h"

namespace {

using Api::JsonPtr;

struct Popup {
    const char* style;
    const char* message;
};

// How the front end shows an error of a port. A calibration backup that has
// begun on the port is announced once, whatever the error.
Popup PopupFor(uint32_t port, uint32_t code) {
    Controller::MsgProcess& progress = Api::TheController().GetMsgProcess();
    if (progress.GetPortState(port) == MSG_CALI_BACKUP_BEGIN) {
        progress.SetPortState(port, MSG_CALI_REPORTED);
        return {"2", "Msg_Popup_01"};
    }
    switch (code) {
        case 177: return {"2", "Msg_Popup_02"};
        case Errors::PCK_ERR_CHECK_STATION: return {"3", "Msg_Popup_03"};
        case Errors::PCK_ERR_WRITE_AT: return {"1", "Msg_Popup_04"};
        case Errors::PCK_ERR_PORT_OPEN: return {"1", "Msg_Popup_05"};
        default: return {"0", ""};
    }
}

void LoadConfig(char** reply) {
    Controller::TarnController& controller = Api::TheController();
    Setting::BurnSetting& settings = controller.Settings();
    Errors::Failure error = settings.LoadConfig();
    const Setting::Values values = settings.Get();
    if (!error) {
        error = controller.InitLogger(values.level, values.logFileSize, values.logFileNum);
        if (!error) SPDLOG_INFO("[Main] Start!");
    }
    if (error) return Api::ReplyFailure(reply, "TARN_API_LOAD_CONFIG", std::move(error));
    JsonPtr answer = Api::DataReply("setting");
    Api::AddSettingsPayload(answer.get(), values);
    Api::ReplyObject(reply, answer.get());
}

void SetConfig(const char* request, char** reply) {
    const JsonPtr root = Api::ParseRequest(request);
    if (!root || !Api::StoreSettings(root.get(), Api::TheController().Settings())) return Api::ReplyError(reply, Api::kInvalidMessage);
    *reply = nullptr;
}

void LoadPkg(const char* request, char** reply) {
    const JsonPtr root = Api::ParseRequest(request);
    const char* path = Api::TextMember(root.get(), "PkgPath");
    if (!path) return Api::ReplyError(reply, Api::kInvalidMessage);
    Controller::TarnController& controller = Api::TheController();
    if (Errors::Failure error = Api::LoadPackage(Api::PathTextOfJson(path), 1))
        return Api::ReplyFailure(reply, "TARN_API_LOAD_PKG", std::move(error));
    JsonPtr answer = Api::DataReply("project");
    Api::AddProjectPayload(answer.get(), controller);
    cJSON_AddStringToObject(answer.get(), "pkg_sha256", controller.PackageSha256().c_str());
    cJSON_AddStringToObject(answer.get(), "pkg_signer", controller.PackageSignature().key_id.c_str());
    cJSON_AddStringToObject(answer.get(), "pkg_signature", controller.PackageSignature().Message().c_str());
    Api::ReplyObject(reply, answer.get());
}

// Reads a project request and, only when it is valid as a whole, makes it
// the controller's project. Empty when it is invalid.
std::optional<Api::ProjectRequest> AdoptProject(const char* request) {
    std::optional<Api::ProjectRequest> project = Api::ReadProjectRequest(request);
    if (project) Api::TheController().SetProject(project->project, project->build, project->dump);
    return project;
}

void BurnStart(const char* request, ProgressCallback callback, char** reply) {
    const std::optional<Api::ProjectRequest> project = AdoptProject(request);
    if (!project) return Api::ReplyError(reply, Api::kInvalidMessage);
    if (project->verifyEvery) Api::TheController().Manager().SetVerifyEvery(*project->verifyEvery);
    if (Errors::Failure error = Api::TheController().StarAlltBurn(callback)) {
        return Api::ReplyFailure(reply, "TARN_API_BURN_START", std::move(error));
    }
    *reply = nullptr;
}

void BurnStop(char** reply) {
    SPDLOG_INFO("[Main] TARN_API_BURN_STOP!");
    Controller::TarnController& controller = Api::TheController();
    controller.Manager().StopAll();
    controller.Manager().clearJobs();
    controller.GetMsgProcess().Stop();
    *reply = nullptr;
}

void BuildStart(const char* request, char** reply) {
    const std::optional<Api::ProjectRequest> project = AdoptProject(request);
    if (!project) return Api::ReplyError(reply, Api::kInvalidMessage);
    if (Errors::Failure error = Api::TheController().BuildPackage(project->newPkgPath)) {
        return Api::ReplyFailure(reply, "TARN_API_BUILD_START", std::move(error));
    }
    *reply = nullptr;
}

void Exit(char** reply) {
    // A temporary tree that cannot be removed is the caller's answer, not a crash.
    Errors::Failure error;
    try {
        error = Api::TheController().Exit();
    } catch (const std::filesystem::filesystem_error& e) {
        SPDLOG_ERROR("[TARN_API_EXIT] {}", e.what());
        error = Errors::Failure(e.what());
    }
    Support::FlushLoggers();
    if (error) return Api::ReplyFailure(reply, "TARN_API_EXIT", std::move(error));
    *reply = nullptr;
}

void IdentitySource(const char* request, IdentityCallback callback, char** reply) {
    const JsonPtr root = Api::ParseRequest(request);
    const char* partition = Api::TextMember(root.get(), "partition_id");
    if (!partition || (*partition != '\0' && !callback)) return Api::ReplyError(reply, Api::kInvalidMessage);
    Api::TheController().SetIdentity(Api::IdentityPlanOf(partition, callback));
    *reply = nullptr;
}

void TransformError(const char* request, char** reply) {
    const JsonPtr root = Api::ParseRequest(request);
    const char* port_text = Api::TextMember(root.get(), "port_value");
    const char* error_text = Api::TextMember(root.get(), "error_value");
    // A text that is not a number, or one beyond 32 bits, is a bad request.
    const std::optional<int32_t> port_value = port_text ? Tools::ParseInt32(port_text) : std::nullopt;
    const std::optional<int32_t> error_value = error_text ? Tools::ParseInt32(error_text) : std::nullopt;
    if (!port_value || !error_value) return Api::ReplyError(reply, Api::kInvalidErrorValue);
    const uint32_t port = static_cast<uint32_t>(*port_value);
    const uint32_t code = static_cast<uint32_t>(*error_value);

    char text[1024];
    TARN_API_TransformError(code, text, sizeof text);
    const Popup popup = PopupFor(port, code);
    JsonPtr answer(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(answer.get(), "error_code", text);
    cJSON_AddStringToObject(answer.get(), "error_popup_style", popup.style);
    cJSON_AddStringToObject(answer.get(), "error_popup_message", popup.message);
    Api::ReplyObject(reply, answer.get());
}

// Runs an export's body under the crash guard. When the guard caught
// something it has written the crash record and logged it already, and the
// reply stays as the caller set it: there is nothing more to do here.
void Guarded(const char* entry, const std::function<void()>& body) {
    static_cast<void>(Support::RunGuarded(entry, body));
}

}  // namespace

extern "C" {

void TARN_API_LOAD_CONFIG(char** reply) {
    Guarded("TARN_API_LOAD_CONFIG", [&] { LoadConfig(reply); });
}

void TARN_API_SET_CONFIG(const char* request, char** reply) {
    Guarded("TARN_API_SET_CONFIG", [&] { SetConfig(request, reply); });
}

void TARN_API_LOAD_PKG(const char* request, char** reply) {
    Guarded("TARN_API_LOAD_PKG", [&] { LoadPkg(request, reply); });
}

void TARN_API_BURN_START(const char* request, ProgressCallback callback, char** reply) {
    Guarded("TARN_API_BURN_START", [&] { BurnStart(request, callback, reply); });
}

void TARN_API_BURN_STOP(char** reply) {
    Guarded("TARN_API_BURN_STOP", [&] { BurnStop(reply); });
}

void TARN_API_BUILD_START(const char* request, char** reply) {
    Guarded("TARN_API_BUILD_START", [&] { BuildStart(request, reply); });
}

void TARN_API_EXIT(char** reply) {
    Guarded("TARN_API_EXIT", [&] { Exit(reply); });
}

void TARN_API_IDENTITY_SOURCE(const char* request, IdentityCallback callback, char** reply) {
    Guarded("TARN_API_IDENTITY_SOURCE", [&] { IdentitySource(request, callback, reply); });
}

void TARN_API_TRANSFORM_ERROR(const char* request, char** reply) {
    Guarded("TARN_API_TRANSFORM_ERROR", [&] { TransformError(request, reply); });
}

void TARN_API_MESSAGE_RELEASE(char* reply) {
    Guarded("TARN_API_MESSAGE_RELEASE", [&] {
        if (reply) cJSON_free(reply);
    });
}

}  // extern "C"
