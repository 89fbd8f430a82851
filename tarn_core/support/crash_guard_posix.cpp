// SPDX-License-Identifier: Apache-2.0
// The guard on Linux. C++ exceptions are caught around the body; processor
// faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) raised on a guarded thread are
// taken on an alternate signal stack, their stack recorded, and control jumps
// back to the thread's innermost guard. Faults on unguarded threads keep
// their previous handling (the default: the process dies).
//
// Entering a guard costs no system call (the command layer enters one for
// every reply it reads): the signal mask is not saved on entry; after a
// fault the jump back restores the one the fault interrupted, from the
// handler's context.
#include <cxxabi.h>
#include <execinfo.h>
#include <setjmp.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <string.h>
#include <ucontext.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "support/crash_dump.h"
#include "support/crash_guard.h"

namespace Support {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Where a fault on this thread resumes, and what the handler saw.
struct JumpPoint {
    sigjmp_buf env;
    int signal = 0;
    void* address = nullptr;
    sigset_t mask;  // the thread's signal mask when the fault came
    CrashReport* report = nullptr;
};

thread_local JumpPoint* t_jump_point = nullptr;
struct sigaction g_previous[NSIG];

void HandOver(int sig, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previous[sig];
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    // Default action: the signal stays blocked until this handler returns,
    // then the raised one ends the process as the fault would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
}

void OnFault(int sig, siginfo_t* info, void* context) {
    JumpPoint* point = t_jump_point;
    if (!point) {
        HandOver(sig, info, context);
        return;
    }
    point->signal = sig;
    point->address = info->si_addr;
    point->mask = static_cast<ucontext_t*>(context)->uc_sigmask;
    point->report->frame_count = backtrace(point->report->frames, CrashReport::kMaxFrames);
    siglongjmp(point->env, 1);
}

void InstallFaultHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The first backtrace loads the unwinder; that must not happen inside a handler.
        void* warm_up[1];
        backtrace(warm_up, 1);
        for (int sig : kFaultSignals) {
            struct sigaction action {};
            action.sa_sigaction = OnFault;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            sigaction(sig, &action, &g_previous[sig]);
        }
    });
}

// A stack overflow leaves no stack for the handler: each guarded thread gets
// an alternate one unless it already has one, released when the thread ends.
class AltStack {
public:
    AltStack() {
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
        const size_t size = std::max<size_t>(SIGSTKSZ, 64 * 1024);
        _memory.reset(new char[size]);
        stack_t mine{};
        mine.ss_sp = _memory.get();
        mine.ss_size = size;
        if (sigaltstack(&mine, nullptr) != 0) _memory.reset();
    }
    ~AltStack() {
        if (!_memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
    AltStack(const AltStack&) = delete;
    AltStack& operator=(const AltStack&) = delete;

private:
    std::unique_ptr<char[]> _memory;
};

std::string DescribeSignal(const JumpPoint& point) {
    const char* abbrev = sigabbrev_np(point.signal);
    char text[128];
    snprintf(text, sizeof text, "signal %d (SIG%s), fault address %p", point.signal, abbrev ? abbrev : "?",
             point.address);
    return text;
}

std::string DescribeCurrentException() {
    std::string type = "unknown type";
    if (const std::type_info* info = abi::__cxa_current_exception_type()) {
        int status = 0;
        std::unique_ptr<char, decltype(&std::free)> demangled(
            abi::__cxa_demangle(info->name(), nullptr, nullptr, &status), std::free);
        type = status == 0 ? demangled.get() : info->name();
    }
    try {
        throw;
    } catch (const std::exception& e) {
        return "C++ exception " + type + ": " + e.what();
    } catch (...) {
        return "C++ exception " + type;
    }
}

}  // namespace

bool RunGuarded(const char* entry, const std::function<void()>& body) {
    InstallFaultHandlers();
    thread_local AltStack alt_stack;

    CrashReport report;
    JumpPoint point;
    point.report = &report;
    JumpPoint* const outer = t_jump_point;

    if (sigsetjmp(point.env, 0) == 0) {
        t_jump_point = &point;
        try {
            body();
            t_jump_point = outer;
            return true;
        } catch (abi::__forced_unwind&) {
            t_jump_point = outer;  // a cancelled thread must go on unwinding
            throw;
        } catch (...) {
            // The stack is unwound already: the trace shows where the guard caught it.
            report.caught = DescribeCurrentException();
            report.frame_count = backtrace(report.frames, CrashReport::kMaxFrames);
        }
    } else {
        // The handler ran with the fault's signal blocked; the body did not.
        pthread_sigmask(SIG_SETMASK, &point.mask, nullptr);
        report.caught = DescribeSignal(point);
    }
    t_jump_point = outer;

    report.entry = entry;
    if (Errors::Failure error = WriteCrashDump(report)) SPDLOG_ERROR("{}", error.Message());
    SPDLOG_ERROR("[{}] An exception occurred. Dump file created.\n", entry);
    return false;
}

}  // namespace Support
