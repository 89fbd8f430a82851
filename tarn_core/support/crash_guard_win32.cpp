// SPDX-License-Identifier: Apache-2.0
// The guard on Windows. C++ exceptions are caught around the body. A
// processor fault on a guarded thread is seen first by a vectored exception
// handler, which writes the minidump while the faulting stack is intact and
// then resumes the thread in a function that jumps back to the thread's
// innermost guard; no destructor of the body runs (see crash_guard.h).
// Faults on unguarded threads and exceptions the handler does not know go
// on to their usual handling.
#include <windows.h>

#include <spdlog/spdlog.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <typeinfo>

#include "support/crash_dump.h"
#include "support/crash_guard.h"

namespace Support {
namespace {

// Where a fault on this thread resumes, and what the handler saw.
struct JumpPoint {
    void* env[5];  // for __builtin_setjmp
    DWORD code = 0;
    void* address = nullptr;
    CrashReport* report = nullptr;
};

thread_local JumpPoint* t_jump_point = nullptr;

bool IsProcessorFault(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
        case EXCEPTION_STACK_OVERFLOW:
            return true;
        default:
            return false;
    }
}

// Runs in place of the faulting instruction, on the faulting thread, once
// the system has finished dispatching the exception.
[[noreturn]] void ResumeAtGuard() { __builtin_longjmp(t_jump_point->env, 1); }

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
    JumpPoint* point = t_jump_point;
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (!point || !IsProcessorFault(code)) return EXCEPTION_CONTINUE_SEARCH;
    point->code = code;
    point->address = info->ExceptionRecord->ExceptionAddress;
    point->report->exception = info;
    point->report->entry = "";
    if (Errors::Failure error = WriteCrashDump(*point->report)) point->report->caught = error.Message();
    point->report->exception = nullptr;
    // Continue in ResumeAtGuard, below the faulting frame, with the stack
    // aligned as at a call.
    CONTEXT* context = info->ContextRecord;
    context->Rsp = ((context->Rsp - 256) & ~DWORD64{15}) - 8;
    context->Rip = reinterpret_cast<DWORD64>(&ResumeAtGuard);
    return EXCEPTION_CONTINUE_EXECUTION;
}

void InstallFaultHandler() {
    static std::once_flag once;
    std::call_once(once, [] { ::AddVectoredExceptionHandler(1, OnException); });
}

std::string DescribeFault(const JumpPoint& point) {
    char text[128];
    std::snprintf(text, sizeof text, "exception 0x%08lX at %p", static_cast<unsigned long>(point.code),
                  point.address);
    return text;
}

std::string DescribeCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        return std::string("C++ exception ") + typeid(e).name() + ": " + e.what();
    } catch (...) {
        return "C++ exception of unknown type";
    }
}

}  // namespace

bool RunGuarded(const char* entry, const std::function<void()>& body) {
    InstallFaultHandler();
    CrashReport report;
    JumpPoint point;
    point.report = &report;
    JumpPoint* const outer = t_jump_point;
    bool dumped = false;

    if (__builtin_setjmp(point.env) == 0) {
        t_jump_point = &point;
        try {
            body();
            t_jump_point = outer;
            return true;
        } catch (...) {
            report.caught = DescribeCurrentException();
        }
    } else {
        // The handler wrote the dump; caught holds its failure, if any.
        if (!report.caught.empty()) SPDLOG_ERROR("{}", report.caught);
        report.caught = DescribeFault(point);
        dumped = true;
    }
    t_jump_point = outer;

    report.entry = entry;
    if (!dumped) {
        if (Errors::Failure error = WriteCrashDump(report)) SPDLOG_ERROR("{}", error.Message());
    }
    SPDLOG_ERROR("[{}] {}", entry, report.caught);
    SPDLOG_ERROR("[{}] An exception occurred. Dump file created.\n", entry);
    return false;
}

}  // namespace Support
