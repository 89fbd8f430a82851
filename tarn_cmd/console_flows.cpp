// SPDX-License-Identifier: Apache-2.0
// The flows sequence the direct exports of tarn_core and print progress.
// Progress arrives on the library's worker thread (BurnCallback) and a
// console interrupt may arrive at any time (OnInterrupt).
#include "console_flows.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "console_interrupt.h"
#include "support/hex_text.h"
#include "tarn_api.h"

namespace {

constexpr unsigned kTextBufferSize = 1024;
// The library's own result codes that have a text, besides 257 to 268:
// "VERIFY FAIL", "FILE ERROR", "PROTOCOL ERROR", "PART SIZE ERROR",
// "READ LENGTH ERROR" and "IDENTITY REFUSED".
constexpr int kFirstHostCode = 272;
constexpr int kLastHostCode = 277;

// Console state: the label and start time belong to BurnCallback alone; the
// result flag is one lock-free byte shared with the main thread and OnInterrupt.
std::string g_label;
uint64_t g_start_ns = 0;
std::atomic<bool> g_result{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler writes the result flag");

// What the job's record needs from the callback, read after the job.
struct JobSeen {
    std::mutex lock;
    bool started = false;
    bool verified = false;
    std::string uid;
} g_job;

uint64_t NowNs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

// Only async-signal-safe work: a byte store and the library's one-byte cancel.
void OnInterrupt() {
    TARN_API_CancelBurn();
    g_result = false;
}

// The library sends decimal text for percentages and result codes.
long DecimalOf(const char* text) { return std::strtol(text, nullptr, 10); }

void PrintState(const char* state, const char* padding) {
    std::printf("\n%-20s %s%s", g_label.c_str(), state, padding);
}

void PrintJobEnd(const char* text) {
    const unsigned code = static_cast<unsigned>(DecimalOf(text));
    // A job that ended with a code failed, whatever the last error says later.
    if (code != 0) g_result = false;
    const uint32_t elapsed_ms = static_cast<uint32_t>((NowNs() - g_start_ns) / 1000000);
    if (code != 0) {
        char message[kTextBufferSize];
        TARN_API_TransformError(code, message, sizeof message);
        std::printf("\n\nDownload FAIL, [%s] %s, total time: %u ms\n", g_label.c_str(), message, elapsed_ms);
    } else {
        std::printf("\n\nDownload SUCCESS, total time: %u ms\n", elapsed_ms);
    }
}

void BurnCallback(unsigned int /*port*/, unsigned int type, const char* text) {
    switch (type) {
        case MSG_JOB_START: {
            g_start_ns = NowNs();
            std::lock_guard<std::mutex> lock(g_job.lock);
            g_job.started = true;
            break;
        }
        case MSG_DEVICE_UID: {
            std::lock_guard<std::mutex> lock(g_job.lock);
            g_job.uid = text;
            break;
        }
        case MSG_JOB_VERIFIED: {
            std::lock_guard<std::mutex> lock(g_job.lock);
            g_job.verified = true;
            break;
        }
        case MSG_FILE_START: g_label = text; break;
        case MSG_HANDSHAKE: PrintState("HANDSHAKING", " "); break;
        case MSG_DOWNLOAD_START: PrintState("DOWNLOADING", "      "); break;
        case MSG_DOWNLOAD_PERCENT:
        case MSG_READ_PERCENT:
            std::printf("\b\b\b\b\b(%02d%%)", static_cast<int>(DecimalOf(text)));
            std::fflush(stdout);
            break;
        case MSG_READ_START: PrintState("DUMPING", "      "); break;
        case MSG_RESET: PrintState("REBOOTING", "      "); break;
        case MSG_JOB_END: PrintJobEnd(text); break;
        case MSG_JOB_CLEAR: g_label.clear(); break;
        default: break;
    }
}

// The library's account of the port's last failure (port 0: of a call
// without a port), made safe for a terminal; empty when it has none.
std::string FailureText(unsigned port) {
    const unsigned length = TARN_API_GetLastErrorText(port, nullptr, 0);
    std::string text(length + 1, '\0');
    TARN_API_GetLastErrorText(port, &text[0], length + 1);
    text.resize(length);
    return Support::EscapeControlBytes(text);
}

// The line after the console's own failure line that says why.
void PrintReason(unsigned port) {
    const std::string text = FailureText(port);
    if (!text.empty()) std::cout << "[REASON] " << text << std::endl;
}

// The record of the job that ran on port, if one did.
void RecordJob(ConsoleRecords& records, const ConsoleIdentity& identity, unsigned port, uint32_t code) {
    ConsoleJob job;
    {
        std::lock_guard<std::mutex> lock(g_job.lock);
        if (!g_job.started) return;
        job.uid = g_job.uid;
        job.verified = code == 0 && g_job.verified;
    }
    job.code = code;
    char text[kTextBufferSize] = "";
    if (code != 0) TARN_API_TransformError(code, text, sizeof text);
    job.text = text;
    job.errorText = code == 0 ? std::string() : FailureText(port);
    identity.LastGiven(job.serial, job.macs);
    job.ended = std::chrono::system_clock::now();
    job.seconds = static_cast<double>(NowNs() - g_start_ns) / 1e9;
    records.Write(job);
}

// The loaded package's facts for the records, from the load's own read.
void TellRecords(ConsoleRecords& records, const std::string& project) {
    char sha256[65];
    char signer[65];
    TARN_API_GetPkgSha256(sha256, sizeof sha256);
    TARN_API_GetPkgSigner(signer, sizeof signer);
    records.Loaded(project, sha256, signer);
}

}  // namespace

// The C run-time's narrow call reads the text as the exports do (the
// standard library's narrow path on Windows reads it as Latin-1 instead).
bool PathExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

DownloadEnd DoDownload(const CmdOptions& options, ConsoleRecords& records, const ConsoleIdentity& identity) {
    InstallInterruptHandler(OnInterrupt);
    bool refused = false;
    g_result = PathExists(options.pkgPath);
    do {
        if (!g_result) {
            std::cout << "Doesn't exist the file: " << options.pkgPath << std::endl;
            break;
        }
        g_result = TARN_API_LoadConfig(options.exePath.c_str(), options.port);
        if (!g_result) {
            std::cout << "TARN_API_LoadConfig() failed! " << std::endl;
            PrintReason(0);
            break;
        }
        g_result = TARN_API_LoadPkg(options.pkgPath.c_str(), options.dump.c_str());
        if (!g_result) {
            std::cout << "TARN_API_LoadPkg() failed! " << std::endl;
            PrintReason(0);
            break;
        }
        refused = !identity.FitsLoadedPackage();
        if (refused) {
            g_result = false;
            break;
        }
        g_result = records.Ready();
        if (!g_result) break;
        char project[260];
        TARN_API_GetPrjName(project, sizeof project);
        TellRecords(records, project);
        std::cout << "\n[PROJECT]:  " << project << std::endl;
        std::cout << "[PKG NAME]: " << options.pkgPath << std::endl;
        std::cout << "[COM " << options.port << "] Detecting ..." << std::endl;

        if (options.verify) TARN_API_SetVerify(1);
        g_result = TARN_API_StartBurn(options.port, options.devFlag, options.reboot, BurnCallback);
        if (!g_result) {
            std::cout << "TARN_API_StartBurn() failed! " << std::endl;
            PrintReason(static_cast<unsigned>(options.port));
            break;
        }
        TARN_API_WaitBurnDone(options.port);
        const int code = TARN_API_GetLastError(static_cast<unsigned>(options.port));
        if ((code >= 257 && code <= 268) || (code >= kFirstHostCode && code <= kLastHostCode)) {
            char text[kTextBufferSize];
            TARN_API_TransformError(static_cast<unsigned>(code), text, sizeof text);
            std::cout << "TARN_API_GetLastError() :  " << text << std::endl;
        }
        // Any code but 0 is a failure, a device's reply code (below 257) too.
        if (code != 0) {
            g_result = false;
            PrintReason(static_cast<unsigned>(options.port));
        }
        TARN_API_Stop(options.port);
        RecordJob(records, identity, static_cast<unsigned>(options.port), static_cast<uint32_t>(code));
        if (records.Failed()) g_result = false;
    } while (false);

    const bool result = g_result;
    std::cout << (result ? "DoadLoad Success: " : "DoadLoad Failure: ") << options.pkgPath << std::endl;
    return refused ? DownloadEnd::kRefused : result ? DownloadEnd::kBurned : DownloadEnd::kFailed;
}

bool DoBuild(const CmdOptions& options) {
    do {
        if (!PathExists(options.pkgPath)) {
            std::cout << "Doesn't exist the file: " << options.pkgPath << std::endl;
            break;
        }
        if (!TARN_API_LoadConfig(options.exePath.c_str(), options.port)) {
            std::cout << "TARN_API_LoadConfig() failed! " << std::endl;
            PrintReason(0);
            break;
        }
        if (!TARN_API_LoadPkg(options.pkgPath.c_str(), "")) {
            std::cout << "TARN_API_LoadPkg() failed! " << std::endl;
            PrintReason(0);
            break;
        }
        if (TARN_API_BuildPkg(options.newPkgPath.c_str(), options.imgPath.c_str(), options.partId.c_str(),
                              options.unusedPart.c_str())) {
            std::cout << "Build Success: " << options.newPkgPath << std::endl;
            // A signature covers the bytes of one file: whatever signed the input does not carry over.
            std::cout << "The new package is unsigned; a station with trusted_keys/ loads it once it is signed "
                         "(tarn_pack sign --key=KEY.pem PKG)."
                      << std::endl;
            return true;
        }
        std::cout << "TARN_API_BuildPkg() failed! ";
        // The line is ended below, with the others'.
        const std::string reason = FailureText(0);
        if (!reason.empty()) std::cout << std::endl << "[REASON] " << reason;
    } while (false);
    std::cout << std::endl << "Build Failure: " << options.newPkgPath << std::endl;
    return false;
}
