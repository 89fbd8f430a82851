// SPDX-License-Identifier: Apache-2.0
// The crash guard: exceptions and processor faults in a guarded body become
// a crash record, a log line and a false result; faults elsewhere still end
// the process.
#include "support/crash_guard.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/file_contents.h"
#include "common/log_capture.h"
#include "common/spawn.h"
#include "common/temp_dir.h"
#include "support/crash_dump.h"

namespace fs = std::filesystem;

namespace {

// Used with regex_match, so the whole name must fit: date and time down to the second, then
// exactly six digits of microseconds, as in Tarn-2026_03_01_14_05_09_000123.dmp.
const char kDumpName[] = "Tarn-\\d{4}_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d{6}\\.dmp";

// Each case runs in a fresh empty current directory.
class CrashGuardTest : public ::testing::Test {
protected:
    // Records go to "dump" relative to the current directory, which belongs to the whole process:
    // tests of this fixture cannot share a process at the same time.
    void SetUp() override { fs::current_path(_dir.Path()); }

    std::vector<fs::path> DumpFiles() const {
        std::vector<fs::path> files;
        std::error_code ec;
        // With the error code passed, a missing dump directory gives an empty list instead of an
        // exception. The listing order is unspecified.
        for (const auto& entry : fs::directory_iterator(_dir / "dump", ec)) files.push_back(entry.path());
        return files;
    }

private:
    TestSupport::TempDir _dir;
};

// A page that faults on any access, without upsetting the sanitizers.
volatile int* ForbiddenAddress() {
    // Mapped once and kept, so each call returns the same address and a test can compare it with
    // the one in a record.
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<volatile int*>(page);
}

TEST_F(CrashGuardTest, BodyThatReturnsLeavesNoTrace) {
    TestSupport::LogCapture log;
    int runs = 0;
    EXPECT_TRUE(Support::RunGuarded("Quiet", [&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(fs::exists("dump"));
    EXPECT_EQ(log.Text(), "");
}

TEST_F(CrashGuardTest, ExceptionWritesARecordAndLogsTheEntry) {
    TestSupport::LogCapture log;
    EXPECT_FALSE(Support::RunGuarded("TestEntry", [] { throw std::runtime_error("boom"); }));

    // Equality, not a search: a failure logged while writing the record would show up here too.
    EXPECT_EQ(log.Text(), "[error] [TestEntry] An exception occurred. Dump file created.\n\n");
    std::vector<fs::path> dumps = DumpFiles();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(std::regex_match(dumps[0].filename().string(), std::regex(kDumpName))) << dumps[0];
    const std::string record = TestSupport::ReadFile(dumps[0]);
    EXPECT_NE(record.find("entry: TestEntry\n"), std::string::npos) << record;
    EXPECT_NE(record.find("caught: C++ exception std::runtime_error: boom\n"), std::string::npos) << record;
    // The body runs on the calling thread, so the kernel thread id taken here must match the
    // recorded one.
    EXPECT_NE(record.find("thread: " + std::to_string(gettid())), std::string::npos) << record;
    EXPECT_NE(record.find("backtrace:\n  #0 "), std::string::npos) << record;
}

TEST_F(CrashGuardTest, NonStandardExceptionIsCaughtToo) {
    // An int carries no message, so the record's line ends right after the type name.
    EXPECT_FALSE(Support::RunGuarded("TestEntry", [] { throw 42; }));
    ASSERT_EQ(DumpFiles().size(), 1u);
    EXPECT_NE(TestSupport::ReadFile(DumpFiles()[0]).find("caught: C++ exception int\n"), std::string::npos);
}

TEST_F(CrashGuardTest, SegmentationFaultsAreCaughtAgainAndAgain) {
    TestSupport::LogCapture log;
    // The second round proves that the first left the guard working and SIGSEGV unblocked: a real
    // fault whose signal is blocked kills the process.
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(Support::RunGuarded("FaultEntry", [] { *ForbiddenAddress() = 1; })) << round;
        usleep(2);  // two records must not share a microsecond
    }
    EXPECT_EQ(log.Text(),
              "[error] [FaultEntry] An exception occurred. Dump file created.\n\n"
              "[error] [FaultEntry] An exception occurred. Dump file created.\n\n");
    std::vector<fs::path> dumps = DumpFiles();
    ASSERT_EQ(dumps.size(), 2u);
    // Both rounds fault at the same address, so either record will do.
    const std::string record = TestSupport::ReadFile(dumps[0]);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(const_cast<int*>(ForbiddenAddress())));
    EXPECT_NE(record.find("caught: signal 11 (SIGSEGV), fault address " + std::string(address)), std::string::npos)
        << record;
    EXPECT_NE(record.find("backtrace:\n  #0 "), std::string::npos) << record;
}

// The guard does not save the mask on entry: after a fault it must give the
// thread back the mask the fault found, neither the handler's (the fault's
// signal blocked) nor an empty one.
TEST_F(CrashGuardTest, AFaultLeavesTheSignalMaskAsItWas) {
    // The signal mask belongs to a thread, so blocking SIGUSR1 on a thread of its own leaves the
    // other tests alone.
    std::thread worker([] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        EXPECT_FALSE(Support::RunGuarded("FaultEntry", [] { *ForbiddenAddress() = 1; }));
        sigset_t after;
        // With a null new set the first argument is ignored and the mask is only read.
        pthread_sigmask(SIG_SETMASK, nullptr, &after);
        // SIGUSR1 still blocked rules out an emptied mask; SIGSEGV not blocked rules out the
        // handler's.
        EXPECT_EQ(sigismember(&after, SIGUSR1), 1);
        EXPECT_EQ(sigismember(&after, SIGSEGV), 0);
    });
    worker.join();
}

// Each processor fault the guard takes, made for real rather than raised.
void TouchPastTheEndOfAMappedFile() {
    // The file has no bytes, so the mapping succeeds but its page lies wholly past the end:
    // reading it raises SIGBUS, not SIGSEGV.
    FILE* empty = std::tmpfile();
    void* map = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(empty), 0);
    volatile int value = *static_cast<volatile int*>(map);
    (void)value;
}

// Division by zero is undefined in C++, so the compiler could drop or change a plain one; the
// assembly makes sure the processor executes it.
void DivideByZero() {
#if defined(__x86_64__)
    int quotient = 0, divisor = 0;
    // cltd extends the 1 in eax into edx, and idivl divides that pair by 0, which Linux reports as
    // SIGFPE. edx is overwritten, hence the clobber.
    asm volatile("cltd\n\tidivl %[d]" : "=a"(quotient) : "a"(1), [d] "r"(divisor) : "edx", "cc");
#else
    // Other processors need not trap here: 64-bit ARM, for one, yields 0.
    std::raise(SIGFPE);
#endif
}

TEST_F(CrashGuardTest, EveryFaultKindIsCaught) {
    struct Case {
        const char* name;
        void (*fault)();
    };
    const Case cases[] = {
        {"SIGSEGV", [] { *ForbiddenAddress() = 1; }},
        {"SIGBUS", TouchPastTheEndOfAMappedFile},
        {"SIGFPE", DivideByZero},
        {"SIGILL", [] { __builtin_trap(); }},
    };
    for (const Case& c : cases) {
        // Leaves only this case's record to count; removing a directory that does not exist is no
        // error.
        fs::remove_all("dump");
        EXPECT_FALSE(Support::RunGuarded(c.name, c.fault)) << c.name;
        std::vector<fs::path> dumps = DumpFiles();
        ASSERT_EQ(dumps.size(), 1u) << c.name;
        // The name is also the guard's entry, so the parentheses matter: they match the signal's
        // description, as in "signal 11 (SIGSEGV)", and not the entry line.
        EXPECT_NE(TestSupport::ReadFile(dumps[0]).find(std::string("(") + c.name + ")"), std::string::npos) << c.name;
    }
}

TEST_F(CrashGuardTest, GuardsWorkOnEveryThreadAndNest) {
    // Both start as the opposite of what is expected, so a guard that never ran fails the test.
    bool outer_result = false, inner_result = true;
    std::thread worker([&] {
        outer_result = Support::RunGuarded(
            "Outer", [&] { inner_result = Support::RunGuarded("Inner", [] { *ForbiddenAddress() = 1; }); });
    });
    worker.join();
    EXPECT_FALSE(inner_result);
    EXPECT_TRUE(outer_result);  // the inner guard took the fault
    // A single record: the outer guard saw an ordinary return and wrote none.
    EXPECT_EQ(DumpFiles().size(), 1u);
}

TEST_F(CrashGuardTest, RecordThatCannotBeWrittenStillLogsAndReturns) {
    // A plain file under that name blocks creating the directory even for root, which permissions
    // would not.
    TestSupport::WriteFile("dump", "a file where the directory should be");
    TestSupport::LogCapture log;
    EXPECT_FALSE(Support::RunGuarded("TestEntry", [] { throw std::logic_error("x"); }));
    EXPECT_TRUE(log.Contains("[error] [WriteCrashDump] Failed to create directory: ")) << log.Text();
    EXPECT_TRUE(log.Contains("[error] [TestEntry] An exception occurred. Dump file created.\n")) << log.Text();
}

TEST_F(CrashGuardTest, FaultOnAnUnguardedThreadEndsTheProcess) {
    // Run as a process of its own because the fault ends it, and in the fixture's directory, so
    // that a record would land where the last check looks.
    TestSupport::ProcessResult result = TestSupport::Spawn(UNGUARDED_FAULT, {UNGUARDED_FAULT}, ".");
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own handler, which the guard hands over to, reports and exits.
    EXPECT_NE(result.ExitCode(), 0);
    EXPECT_NE(result.err.find("SEGV"), std::string::npos) << result.err;
#else
    EXPECT_EQ(result.Signal(), SIGSEGV) << result.out << result.err;
#endif
    EXPECT_FALSE(fs::exists("dump"));
}

TEST(CrashDumpFileName, LocalTimeAndMicroseconds) {
    // tm counts years from 1900 and months from 0, so month 2 must come out as 03.
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 1;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 9;
    // Lets mktime work out whether daylight saving time applies.
    local.tm_isdst = -1;
    // mktime reads the fields as local time, so the expected name holds in any time zone; the 123
    // microseconds must be padded to 000123.
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::microseconds(123);
    EXPECT_EQ(Support::CrashDumpFileName(when), "Tarn-2026_03_01_14_05_09_000123.dmp");
}

}  // namespace
