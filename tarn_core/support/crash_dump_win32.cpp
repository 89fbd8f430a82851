// SPDX-License-Identifier: Apache-2.0
// Writes crash records as minidumps (dbghelp): the threads, their stacks, the
// module list and the writable data sections, with the fault's context when
// the guard caught a processor fault.
#include <windows.h>
// dbghelp needs the types of windows.h first.
#include <dbghelp.h>

#include <filesystem>

#include "support/crash_dump.h"
#include "support/path_text.h"

namespace fs = std::filesystem;

namespace Support {

Errors::Failure WriteCrashDump(const CrashReport& report) {
    fs::path file;
    if (Errors::Failure error = CrashDumpPath(std::chrono::system_clock::now(), file)) return error;
    HANDLE out = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return Errors::Failure("[WriteCrashDump] Failed to create file: " + TextFromPath(file));

    MINIDUMP_EXCEPTION_INFORMATION fault{};
    fault.ThreadId = ::GetCurrentThreadId();
    fault.ExceptionPointers = static_cast<EXCEPTION_POINTERS*>(report.exception);
    fault.ClientPointers = FALSE;  // the pointers are this process's own
    const BOOL written = ::MiniDumpWriteDump(::GetCurrentProcess(), ::GetCurrentProcessId(), out,
                                             MiniDumpWithDataSegs, report.exception ? &fault : nullptr, nullptr,
                                             nullptr);
    ::CloseHandle(out);
    if (!written) {
        return Errors::Failure("[WriteCrashDump] Failed to write file: " + TextFromPath(file) + ": error " +
                                 std::to_string(::GetLastError()));
    }
    return {};
}

}  // namespace Support
