// The JSON-message export family. Replies are printed with cJSON and given
// back through TARN_API_MESSAGE_RELEASE.
#include <cjson/cJSON.h>

#include "tarn_api.h"

namespace {

void ReplyError(char** reply, const char* text) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "Error", text);
    *reply = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
}

const char kNotAvailable[] = "not available in this build";

}  // namespace

extern "C" {

void TARN_API_LOAD_CONFIG(char** reply) { ReplyError(reply, kNotAvailable); }

void TARN_API_SET_CONFIG(const char* /*request*/, char** reply) { ReplyError(reply, kNotAvailable); }

void TARN_API_LOAD_PKG(const char* /*request*/, char** reply) { ReplyError(reply, kNotAvailable); }

void TARN_API_BURN_START(const char* /*request*/, ProgressCallback /*callback*/, char** reply) {
    ReplyError(reply, kNotAvailable);
}

void TARN_API_BURN_STOP(char** reply) { *reply = nullptr; }

void TARN_API_BUILD_START(const char* /*request*/, char** reply) { ReplyError(reply, kNotAvailable); }

void TARN_API_EXIT(char** reply) { ReplyError(reply, kNotAvailable); }

void TARN_API_TRANSFORM_ERROR(const char* /*request*/, char** reply) { ReplyError(reply, kNotAvailable); }

void TARN_API_MESSAGE_RELEASE(char* reply) {
    if (reply) cJSON_free(reply);
}

}  // extern "C"
