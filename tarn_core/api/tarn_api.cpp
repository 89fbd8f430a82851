// SPDX-License-Identifier: Apache-2.0
// The direct export family: thin wrappers that forward to the controller and
// the settings, turn their failures into booleans and keep each failure's
// text for TARN_API_GetLastErrorText.
#include "tarn_api.h"

#include <cjson/cJSON.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "api/api_state.h"
#include "api/identity_source.h"
#include "api/last_failure.h"
#include "support/console.h"
#include "support/error_code.h"
#include "support/file_logger.h"
#include "support/logged_error.h"

namespace Api {

// Made after the loggers its jobs use, so that it is destroyed before them
// when the library is unloaded or the process ends: a burn still running
// then is stopped while its logs exist.
Controller::TarnController& TheController() {
    static Controller::TarnController& controller = []() -> Controller::TarnController& {
        Support::PrepareLoggers();
        static Controller::TarnController instance;
        return instance;
    }();
    return controller;
}

// Constructed while the library is loaded, in the directory current then.
[[maybe_unused]] static Controller::TarnController& g_controllerAtLoad = TheController();

Errors::Failure LoadPackage(const std::string& pkg_path, int mode, const std::string& dump_selection) {
    try {
        return TheController().LoadPackage(pkg_path, mode, dump_selection);
    } catch (const std::filesystem::filesystem_error& e) {
        return Errors::LoggedFailure(e.what());
    }
}

namespace {

// File-system errors while creating or removing the unpack directories must
// not escape into the caller's process: they become failures, with a log line.
template <typename Body>
Errors::Failure NoThrow(const char* entry, Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        SPDLOG_ERROR("[{}] {}", entry, e.what());
        return Errors::Failure(e.what());
    }
}

// The boolean of an export without a port; a failure is kept first.
bool Answer(const char* entry, Errors::Failure failure) {
    if (!failure) return true;
    RecordFailure(entry, std::move(failure));
    return false;
}

// A null text or buffer from the caller is refused with a log line instead
// of taking the caller's process down.
bool AnyNull(const char* entry, std::initializer_list<const void*> pointers) {
    for (const void* pointer : pointers) {
        if (pointer == nullptr) {
            SPDLOG_ERROR("[{}] a text or buffer argument is null", entry);
            return true;
        }
    }
    return false;
}

}  // namespace

}  // namespace Api

extern "C" {

bool TARN_API_LoadConfig(const char* path, int port) {
    if (Api::AnyNull("TARN_API_LoadConfig", {path})) return false;
    Controller::TarnController& controller = Api::TheController();
    controller.SetConfigPath(path, "COMS/COM_" + std::to_string(port));
    Setting::BurnSetting& settings = controller.Settings();
    Errors::Failure failure;
    // A value that is not a 32-bit number must not take the caller's process down.
    try {
        failure = settings.LoadConfig();
        if (failure) SPDLOG_ERROR("[TARN_API_LoadConfig] {}", failure.Message());
    } catch (const std::exception& e) {
        SPDLOG_ERROR("[TARN_API_LoadConfig] {}: {}", settings.SettingPath(), e.what());
        failure = Errors::Failure(settings.SettingPath() + ": " + e.what());
    }
    if (!failure) {
        const Setting::Values values = settings.Get();
        failure = controller.InitLogger(values.level, values.logFileSize, values.logFileNum);
        if (!failure) SPDLOG_INFO("[Main] Start!");
    }
    return Api::Answer("TARN_API_LoadConfig", std::move(failure));
}

bool TARN_API_LoadPkg(const char* pkg_path, const char* dump_selection) {
    if (Api::AnyNull("TARN_API_LoadPkg", {pkg_path, dump_selection})) return false;
    return Api::Answer("TARN_API_LoadPkg", Api::NoThrow("TARN_API_LoadPkg", [&] {
                           Errors::Failure error = Api::LoadPackage(pkg_path, 0, dump_selection);
                           // The operator is told why, whatever the log level.
                           if (error) Support::PrintLine("[TARN_API_LoadPkg] " + error.Message());
                           // One line of who vouches for the package, whether or not a trust store is set up.
                           if (!error) {
                               Support::PrintLine("[TARN_API_LoadPkg] package " +
                                                  Api::TheController().PackageSignature().Message());
                           }
                           return error;
                       }));
}

bool TARN_API_StartBurn(int port, int device_flag, bool reset_after_burn, ProgressCallback callback) {
    Controller::TarnController& controller = Api::TheController();
    Errors::Failure failure = Api::NoThrow(
        "TARN_API_StartBurn", [&] { return controller.StartBurn(port, device_flag, reset_after_burn, callback); });
    if (!failure) return true;
    controller.Manager().RecordFailure(port, failure.Within("TARN_API_StartBurn", "COM" + std::to_string(port)));
    return false;
}

bool TARN_API_WaitBurnDone(int port) {
    Api::TheController().WaitBurnDone(port);
    return true;
}

int TARN_API_GetLastError(unsigned int port) { return Api::TheController().GetLastError(static_cast<int>(port)); }

unsigned int TARN_API_GetLastErrorText(unsigned int port, char* buffer, unsigned int length) {
    const std::string text = port == 0 ? Api::LastFailureText()
                                       : Api::TheController().Manager().LastFailureText(static_cast<int>(port));
    return Api::CopyTruncated(text, buffer, length);
}

bool TARN_API_Stop(int port) {
    Api::TheController().Stop(port);
    return true;
}

void TARN_API_CancelBurn(void) { Api::TheController().CancelBurn(); }

bool TARN_API_BuildPkg(const char* new_pkg_path, const char* image_path, const char* partition_id,
                       const char* excluded_parts) {
    if (Api::AnyNull("TARN_API_BuildPkg", {new_pkg_path, image_path, partition_id, excluded_parts})) return false;
    return Api::Answer("TARN_API_BuildPkg", Api::NoThrow("TARN_API_BuildPkg", [&] {
                           Controller::TarnController& controller = Api::TheController();
                           Errors::Failure error = std::strcmp(excluded_parts, "NA") == 0
                                                       ? controller.ReplaceImage(image_path, partition_id)
                                                       : controller.ModifyImage(excluded_parts);
                           return error ? error : controller.BuildPackage(new_pkg_path);
                       }));
}

namespace {

// text into buffer (length > 0 bytes, always terminated, cut to fit); true
// unless buffer is null.
bool CopyText(const char* entry, const std::string& text, char* buffer, int length) {
    if (Api::AnyNull(entry, {buffer})) return false;
    if (length <= 0) return true;
    std::memset(buffer, 0, static_cast<size_t>(length));  // the whole buffer, as callers have always had it
    Api::CopyTruncated(text, buffer, static_cast<unsigned int>(length));
    return true;
}

}  // namespace

bool TARN_API_GetPrjName(char* buffer, int length) {
    return CopyText("TARN_API_GetPrjName", Api::TheController().ProjectName(), buffer, length);
}

bool TARN_API_GetPkgSha256(char* buffer, int length) {
    return CopyText("TARN_API_GetPkgSha256", Api::TheController().PackageSha256(), buffer, length);
}

bool TARN_API_GetPkgSigner(char* buffer, int length) {
    return CopyText("TARN_API_GetPkgSigner", Api::TheController().PackageSignature().key_id, buffer, length);
}

bool TARN_API_GetCodeSize(const char* partition_id, unsigned long long* size) {
    if (Api::AnyNull("TARN_API_GetCodeSize", {partition_id, size})) return false;
    for (const BuildPkg::PkgFileInfo& member : Api::TheController().PkgFiles()) {
        if (member.type == "CODE" && member.part_id == partition_id) {
            *size = member.code_size;
            return true;
        }
    }
    return false;
}

void TARN_API_GetVerInfo(char** out) {
    if (Api::AnyNull("TARN_API_GetVerInfo", {out})) return;
    const std::string text = Api::TheController().Settings().Get().customVerInfo;
    char* copy = static_cast<char*>(cJSON_malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    *out = copy;
}

void TARN_API_SetVerInfo(const char* text) {
    if (Api::AnyNull("TARN_API_SetVerInfo", {text})) return;
    Api::TheController().Settings().Update([text](Setting::Values& values) { values.customVerInfo = text; });
}

void TARN_API_SetInsertVerInfo(int flag) {
    Api::TheController().Settings().Update([flag](Setting::Values& values) { values.insertCustomVerInfo = flag; });
}

int TARN_API_GetInsertVerInfo(void) { return Api::TheController().Settings().Get().insertCustomVerInfo; }

void TARN_API_SetVerify(unsigned int every_nth) { Api::TheController().Manager().SetVerifyEvery(every_nth); }

bool TARN_API_SetIdentitySource(const char* partition_id, IdentityCallback callback) {
    if (Api::AnyNull("TARN_API_SetIdentitySource", {partition_id})) return false;
    if (*partition_id != '\0' && !callback) {
        SPDLOG_ERROR("[TARN_API_SetIdentitySource] a partition without a callback");
        return false;
    }
    Api::TheController().SetIdentity(Api::IdentityPlanOf(partition_id, callback));
    return true;
}

void TARN_API_TransformError(unsigned int code, char* buffer, unsigned int length) {
    if (length == 0 || Api::AnyNull("TARN_API_TransformError", {buffer})) return;
    std::memset(buffer, 0, length);
    Api::CopyTruncated(Errors::TransformErrorText(code), buffer, length);
}

bool TARN_API_Exit(void) {
    const bool removed =
        Api::Answer("TARN_API_Exit", Api::NoThrow("TARN_API_Exit", [] { return Api::TheController().Exit(); }));
    Support::FlushLoggers();
    return removed;
}

}  // extern "C"
