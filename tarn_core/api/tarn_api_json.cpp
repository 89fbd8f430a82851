// The JSON-message export family. Every export runs under the crash guard;
// replies are printed with cJSON and given back through
// TARN_API_MESSAGE_RELEASE.
#include <cjson/cJSON.h>

#include <functional>
#include <memory>
#include <string>

#include "api/api_state.h"
#include "support/crash_guard.h"
#include "support/error_code.h"
#include "support/parse_int.h"
#include "tarn_api.h"

namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

const char kNotAvailable[] = "not available in this build";
const char kInvalidErrorValue[] = "Invalid error_value: can't be parsed! ";

void ReplyError(char** reply, const char* text) {
    JsonPtr root(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(root.get(), "Error", text);
    *reply = cJSON_PrintUnformatted(root.get());
}

// The text of a request member that must be a JSON string; null otherwise.
const char* StringMember(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItem(object, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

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

void TransformError(const char* request, char** reply) {
    JsonPtr root(request ? cJSON_Parse(request) : nullptr, cJSON_Delete);
    const char* port_text = StringMember(root.get(), "port_value");
    const char* error_text = StringMember(root.get(), "error_value");
    if (!port_text || !error_text) {
        ReplyError(reply, kInvalidErrorValue);
        return;
    }
    // Texts that are not numbers throw here; the guard reports them.
    const uint32_t port = static_cast<uint32_t>(Tools::ParseInt32OrThrow(port_text));
    const uint32_t code = static_cast<uint32_t>(Tools::ParseInt32OrThrow(error_text));

    char text[1024];
    TARN_API_TransformError(code, text, sizeof text);
    const Popup popup = PopupFor(port, code);
    JsonPtr answer(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(answer.get(), "error_code", text);
    cJSON_AddStringToObject(answer.get(), "error_popup_style", popup.style);
    cJSON_AddStringToObject(answer.get(), "error_popup_message", popup.message);
    *reply = cJSON_PrintUnformatted(answer.get());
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
    Guarded("TARN_API_LOAD_CONFIG", [&] { ReplyError(reply, kNotAvailable); });
}

void TARN_API_SET_CONFIG(const char* /*request*/, char** reply) {
    Guarded("TARN_API_SET_CONFIG", [&] { ReplyError(reply, kNotAvailable); });
}

void TARN_API_LOAD_PKG(const char* /*request*/, char** reply) {
    Guarded("TARN_API_LOAD_PKG", [&] { ReplyError(reply, kNotAvailable); });
}

void TARN_API_BURN_START(const char* /*request*/, ProgressCallback /*callback*/, char** reply) {
    Guarded("TARN_API_BURN_START", [&] { ReplyError(reply, kNotAvailable); });
}

void TARN_API_BURN_STOP(char** reply) {
    Guarded("TARN_API_BURN_STOP", [&] { *reply = nullptr; });
}

void TARN_API_BUILD_START(const char* /*request*/, char** reply) {
    Guarded("TARN_API_BUILD_START", [&] { ReplyError(reply, kNotAvailable); });
}

void TARN_API_EXIT(char** reply) {
    Guarded("TARN_API_EXIT", [&] { ReplyError(reply, kNotAvailable); });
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
