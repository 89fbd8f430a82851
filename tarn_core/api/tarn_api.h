/* SPDX-License-Identifier: Apache-2.0 */
/* tarn_api.h - the exported C interface of tarn_core.
 *
 * Two families drive the same library state; use one at a time:
 *  - the direct family (TARN_API_LoadConfig ... TARN_API_Exit),
 *  - the JSON-message family (TARN_API_LOAD_CONFIG ...), whose replies are
 *    allocated by the library and given back with TARN_API_MESSAGE_RELEASE.
 *
 * Strings are NUL-terminated UTF-8. A null text, buffer or callback is
 * refused with a log line: the call answers false or does nothing. Link
 * with -ltarn_core (which brings libcjson with it).
 *
 * Threads: the library takes no lock of its own for these calls. Make every
 * call but TARN_API_CancelBurn from one thread at a time (the same thread or
 * serialised by the caller). TARN_API_CancelBurn may come from any thread at
 * any time, a signal handler included. The progress callback runs on a
 * library thread of its own, concurrently with the caller's thread.
 *
 * Results: a false result from the direct family means the operation failed
 * and its reason was logged (the port's log, applogs/applogs.txt, once
 * TARN_API_LoadConfig has succeeded; the console before), and
 * TARN_API_GetLastErrorText tells why. How a device fared is never a false
 * result: read it with TARN_API_GetLastError. */
#ifndef TARN_API_H
#define TARN_API_H

#include <stdbool.h>

#include "tarn_progress.h"

#if defined(_WIN32)
#if defined(TARN_BUILDING_CORE)
#define TARN_EXPORT __declspec(dllexport)
#else
#define TARN_EXPORT __declspec(dllimport)
#endif
#else
#define TARN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- direct family ----
 * A download: LoadConfig -> LoadPkg -> StartBurn -> WaitBurnDone ->
 * GetLastError -> Stop -> Exit. A build: LoadConfig -> LoadPkg(path, "") ->
 * BuildPkg -> Exit. */

/* Reads Setting.json and Factory.json from the directory of path (any file
 * there, the current directory for a bare file name; the console passes its
 * own program path) and makes <that directory>/COMS/COM_<port> the work
 * directory of everything later calls write, with its log. Must come first.
 * False, with the reason logged, when Setting.json is missing or broken, the
 * log cannot be set up, or another process already works on that port's
 * directory (until it ends). */
TARN_EXPORT bool TARN_API_LoadConfig(const char* path, int port);

/* Checks and unpacks a package into a fresh directory below the work
 * directory, replacing the one loaded before. dump_selection: "" for no
 * read-back, "all", or the id of one member to read back during the burn.
 * False when the package is refused or cannot be unpacked; then no package
 * is loaded (the one before is gone too). */
TARN_EXPORT bool TARN_API_LoadPkg(const char* pkg_path, const char* dump_selection);

/* Starts burning the loaded package into the device that shows up on COM
 * <port>. device_flag 1 for a device on a plain UART, else 0;
 * reset_after_burn adds a reset at the end. callback (not null) receives the
 * progress reports (tarn_progress.h) until TARN_API_Stop. False when the
 * burn could not be started. */
TARN_EXPORT bool TARN_API_StartBurn(int port, int device_flag, bool reset_after_burn, ProgressCallback callback);

/* Blocks until the port's job has ended, or until TARN_API_CancelBurn while
 * no job has appeared yet. Always true. */
TARN_EXPORT bool TARN_API_WaitBurnDone(int port);

/* The result of the port's last job: 0 success, below 256 the device's reply
 * code, 257 and above the library's own codes (TARN_API_TransformError turns
 * any of them into text); 266 when nothing was recorded for the port. Read
 * it after TARN_API_WaitBurnDone and before TARN_API_Stop. */
TARN_EXPORT int TARN_API_GetLastError(unsigned int port);

/* Why the last thing that failed failed, on one line: each layer it passed
 * through, outermost first, down to where it began and its code ("job COM3:
 * entry app: Send data (total 0x00001000 of app): 263 TIMEOUT").
 * For a port above 0: the port's last job, a refused TARN_API_StartBurn on
 * it, its AT step, or a job refused as the port was busy;
 * empty from the start of a job on it until something fails there. For port 0: the last
 * failure of a call without a port (TARN_API_LoadConfig, TARN_API_LoadPkg,
 * TARN_API_BuildPkg, TARN_API_Exit, and the JSON family's calls); empty until
 * one failed. Copies at most length - 1 bytes into buffer and terminates it;
 * with a null buffer or a length of 0 nothing is written. Answers the
 * text's whole length in bytes, the terminator not counted: a result of
 * length or more means the text was cut. Safe from any thread. */
TARN_EXPORT unsigned int TARN_API_GetLastErrorText(unsigned int port, char* buffer, unsigned int length);

/* Stops watching ports, ends the port's job and stops the progress reports:
 * no callback comes after it returns. Always true. */
TARN_EXPORT bool TARN_API_Stop(int port);

/* Ends a TARN_API_WaitBurnDone that has not seen a job yet. Safe from any
 * thread and from a signal handler: it only sets one flag. */
TARN_EXPORT void TARN_API_CancelBurn(void);

/* Writes a new package from the loaded one. With excluded_parts "NA" the
 * member whose partition id is partition_id gets the image at image_path;
 * otherwise excluded_parts lists partition ids ("a,b") to uncheck and the
 * other two are not used. An empty new_pkg_path writes temp.pkg in the work
 * directory. The image must be a regular, non-empty file under 4 GiB. The
 * package is written under a temporary name beside new_pkg_path and renamed
 * into place when complete, so a failed build leaves no partial package.
 * False when no member matches, the image is refused, no package is loaded
 * or the package cannot be written. The changes stay in effect for a later
 * build in the same process. */
TARN_EXPORT bool TARN_API_BuildPkg(const char* new_pkg_path, const char* image_path, const char* partition_id,
                                   const char* excluded_parts);

/* Copies the loaded package's project name into buffer (length > 0 bytes,
 * always terminated; empty before a package is loaded). True unless buffer
 * is null. */
TARN_EXPORT bool TARN_API_GetPrjName(char* buffer, int length);

/* As TARN_API_GetPrjName, the loaded package file's SHA-256 (64 lowercase
 * hex digits, from the same read the load checked and unpacked), and the key
 * id of its signer (16 hex digits; empty when the package is unsigned or its
 * signature was not checked). */
TARN_EXPORT bool TARN_API_GetPkgSha256(char* buffer, int length);
TARN_EXPORT bool TARN_API_GetPkgSigner(char* buffer, int length);

/* The image size in bytes of the loaded package's CODE member of partition
 * partition_id, into *size. False, leaving *size alone, when the package has
 * no such member (or none is loaded) or for a null argument. */
TARN_EXPORT bool TARN_API_GetCodeSize(const char* partition_id, unsigned long long* size);

/* *out receives a copy of the custom version text ("CustomVerInfo"); the
 * caller owns it and gives it back with TARN_API_MESSAGE_RELEASE. */
TARN_EXPORT void TARN_API_GetVerInfo(char** out);
/* Sets the custom version text in memory (Setting.json is not written). */
TARN_EXPORT void TARN_API_SetVerInfo(const char* text);
/* With 1, building a package writes the custom version text into its "md_"
 * image. */
TARN_EXPORT void TARN_API_SetInsertVerInfo(int flag);
TARN_EXPORT int TARN_API_GetInsertVerInfo(void);

/* From the next device on, every partition written is read back and its
 * CRC-32 compared with the image; a mismatch ends the job with 272 ("VERIFY
 * FAIL"). every_nth 1 verifies every device, N every Nth device started by
 * this process (the first among them), 0 none (the default). */
TARN_EXPORT void TARN_API_SetVerify(unsigned int every_nth);

/* A device's own identity image: image (size bytes) holds the template of
 * the identity partition and receives the device's image in its place.
 * Answer 0 to give it; any other answer refuses the device, which then ends
 * with 277 ("IDENTITY REFUSED") before anything is written to it, with the
 * reason written into refusal (at most refusal_length - 1 bytes, then a
 * NUL). Called on the port's job thread once the device's UID is read, for
 * several ports at once. */
typedef int (*IdentityCallback)(unsigned int port, const char* uid, unsigned char* image, unsigned int size,
                                char* refusal, unsigned int refusal_length);

/* From the next TARN_API_StartBurn on, every device gets its own image of
 * the partition partition_id from callback: the loaded package's CODE
 * member of that partition id is the template (the start fails without
 * one), and after it is written that partition is read back on every
 * device (a mismatch ends the job with 272). partition_id "" turns it off
 * (callback is not used). False, changing nothing, for a null partition_id
 * or a null callback with a partition. */
TARN_EXPORT bool TARN_API_SetIdentitySource(const char* partition_id, IdentityCallback callback);

/* The text of a result code ("TIMEOUT", "Unknown<code>" for codes without
 * one) into buffer, at most length - 1 bytes, always terminated. */
TARN_EXPORT void TARN_API_TransformError(unsigned int code, char* buffer, unsigned int length);

/* Removes what this process unpacked below the work directory (and the
 * directory "tmp" when nothing else is left in it) and writes out the logs.
 * False when the files could not be removed. */
TARN_EXPORT bool TARN_API_Exit(void);

/* ---- JSON-message family ----
 * A request is a JSON text; *reply receives a JSON text that the library
 * allocated (or null), which the caller gives back with
 * TARN_API_MESSAGE_RELEASE. Every function runs under the crash guard: when
 * it catches a fault it writes a crash record, logs it and returns without
 * touching *reply, so set *reply to null before the call. */
TARN_EXPORT void TARN_API_LOAD_CONFIG(char** reply);
TARN_EXPORT void TARN_API_SET_CONFIG(const char* request, char** reply);
TARN_EXPORT void TARN_API_LOAD_PKG(const char* request, char** reply);
TARN_EXPORT void TARN_API_BURN_START(const char* request, ProgressCallback callback, char** reply);
TARN_EXPORT void TARN_API_BURN_STOP(char** reply);
TARN_EXPORT void TARN_API_BUILD_START(const char* request, char** reply);
TARN_EXPORT void TARN_API_EXIT(char** reply);
/* {"partition_id": "<id>"}: as TARN_API_SetIdentitySource, for the next
 * TARN_API_BURN_START ("" turns it off). The invalid-message reply, changing
 * nothing, for a missing partition_id or a partition without a callback. */
TARN_EXPORT void TARN_API_IDENTITY_SOURCE(const char* request, IdentityCallback callback, char** reply);
/* {"port_value": "<port>", "error_value": "<code>"} -> {"error_code": text,
 * "error_popup_style": "0".."3", "error_popup_message": identifier or ""}. */
TARN_EXPORT void TARN_API_TRANSFORM_ERROR(const char* request, char** reply);
/* Frees a reply of the JSON family or the copy of TARN_API_GetVerInfo; null
 * is ignored. */
TARN_EXPORT void TARN_API_MESSAGE_RELEASE(char* reply);

#ifdef __cplusplus
}
#endif

#endif
