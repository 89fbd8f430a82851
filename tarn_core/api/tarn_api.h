/* tarn_api.h - the exported C interface of tarn_core.
 *
 * Two families drive the same library state; use one at a time:
 *  - the direct family (TARN_API_LoadConfig ... TARN_API_Exit),
 *  - the JSON-message family (TARN_API_LOAD_CONFIG ...), whose replies are
 *    allocated by the library and given back with TARN_API_MESSAGE_RELEASE.
 * Strings are NUL-terminated UTF-8. Link with -ltarn_core (which brings
 * libcjson with it). */
#ifndef TARN_API_H
#define TARN_API_H

#include <stdbool.h>

#include "tarn_progress.h"

#if defined(_WIN32)
#  if defined(TARN_BUILDING_CORE)
#    define TARN_EXPORT __declspec(dllexport)
#  else
#    define TARN_EXPORT __declspec(dllimport)
#  endif
#else
#  define TARN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif


/* ---- direct family ---- */
TARN_EXPORT bool TARN_API_LoadConfig(const char* path, int port);
TARN_EXPORT bool TARN_API_LoadPkg(const char* pkg_path, const char* dump_selection);
TARN_EXPORT bool TARN_API_StartBurn(int port, int device_flag, bool reset_after_burn, ProgressCallback callback);
TARN_EXPORT bool TARN_API_WaitBurnDone(int port);
TARN_EXPORT int TARN_API_GetLastError(unsigned int port);
TARN_EXPORT bool TARN_API_Stop(int port);
TARN_EXPORT void TARN_API_CancelBurn(void);
TARN_EXPORT bool TARN_API_BuildPkg(const char* new_pkg_path, const char* image_path, const char* partition_id,
                                   const char* excluded_parts);
TARN_EXPORT bool TARN_API_GetPrjName(char* buffer, int length);
/* *out receives a copy that the caller releases with TARN_API_MESSAGE_RELEASE. */
TARN_EXPORT void TARN_API_GetVerInfo(char** out);
TARN_EXPORT void TARN_API_SetVerInfo(const char* text);
TARN_EXPORT void TARN_API_SetInsertVerInfo(int flag);
TARN_EXPORT int TARN_API_GetInsertVerInfo(void);
TARN_EXPORT void TARN_API_TransformError(unsigned int code, char* buffer, unsigned int length);
TARN_EXPORT bool TARN_API_Exit(void);

/* ---- JSON-message family ---- */
TARN_EXPORT void TARN_API_LOAD_CONFIG(char** reply);
TARN_EXPORT void TARN_API_SET_CONFIG(const char* request, char** reply);
TARN_EXPORT void TARN_API_LOAD_PKG(const char* request, char** reply);
TARN_EXPORT void TARN_API_BURN_START(const char* request, ProgressCallback callback, char** reply);
TARN_EXPORT void TARN_API_BURN_STOP(char** reply);
TARN_EXPORT void TARN_API_BUILD_START(const char* request, char** reply);
TARN_EXPORT void TARN_API_EXIT(char** reply);
TARN_EXPORT void TARN_API_TRANSFORM_ERROR(const char* request, char** reply);
TARN_EXPORT void TARN_API_MESSAGE_RELEASE(char* reply);

#ifdef __cplusplus
}
#endif

#endif
