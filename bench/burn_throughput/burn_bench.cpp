// SPDX-License-Identifier: Apache-2.0
// Measuring tools for the burn benchmarks.
//
//   burn_bench baseline IMAGE PAYLOAD
//     The floor of a burn: IMAGE sent as data frames of PAYLOAD bytes over a
//     pseudo-terminal pair by a plain loop, each frame answered by a trivial
//     peer thread. Prints "<wall s> <cpu s of the sending loop>".
//   burn_bench handoff IMAGE PAYLOAD
//     The baseline with its replies read by a second thread, as an engine
//     with a receive thread reads them: it waits in poll() on the line and
//     a stop event, reads what came and wakes the sending loop through a
//     condition variable. The floor of that design; its CPU figure is that
//     of both threads.
//   burn_bench sim TTY IMAGE PAYLOAD
//     The same loop against a tarn_sim in its downloader stage on TTY, as one
//     write of its partition "app" (start request, data frames, end request):
//     the simulator's share of a burn. Prints the same two figures for the
//     data frames.
//   burn_bench run OUT [TRACE] -- PROGRAM ARGS...
//     Runs PROGRAM with its standard output and error into OUT and prints
//     "<exit status> <wall s> <user s> <sys s>" of that child (wait4). With
//     TRACE, writes there every 2 ms a line "<monotonic ns> <CPU ns>": the
//     CPU time of the child's threads so far, so that the CPU of a stretch
//     of its run (one partition write, as the simulator timed it) can be
//     told apart from the rest.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/device_frame.h"
#include "common/harness_io.h"
#include "protocol/partition_form.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kStartRequest = 0x01;
constexpr uint16_t kDataRequest = 0x02;
constexpr uint16_t kEndRequest = 0x03;
constexpr size_t kHeaderBytes = 8;   // magic, cmd, len
constexpr size_t kTrailerBytes = 3;  // checksum, end byte

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// Answers every frame with an acknowledgement, reading only what it must to
// find the frame's end; ends when the line closes.
void TrivialPeer(int fd, const Bytes& ack) {
    Bytes frame(kHeaderBytes + 0xFFFF + kTrailerBytes);
    for (;;) {
        for (size_t got = 0; got < kHeaderBytes;) {
            const ssize_t n = ::read(fd, frame.data() + got, kHeaderBytes - got);
            if (n <= 0) return;
            got += static_cast<size_t>(n);
        }
        const size_t len = frame[6] | (frame[7] << 8);
        ReadExactly(fd, frame.data() + kHeaderBytes, len + kTrailerBytes);
        WriteAll(fd, ack.data(), ack.size());
    }
}

// How the sending loop learns of a reply: by reading it itself, or from
// the receiving thread of the hand-off baseline.
using AwaitReply = std::function<void(int fd)>;

void ReadReply(int fd) {
    uint8_t answer[11];
    ReadExactly(fd, answer, sizeof answer);
}

// Sends the image as data frames over fd, each waiting for an 11-byte
// acknowledgement; false when the image cannot be read.
bool SendImage(int fd, int image, size_t payload, const AwaitReply& await = ReadReply) {
    // Framing with the project's frame code, its buffers made once as the
    // command layer makes them.
    Package::PackageContext context;
    context.SetChecksumMode(1);
    Bytes chunk(payload);
    Bytes frame(Package::kFrameBufferSize);
    ssize_t n;
    while ((n = ::read(image, chunk.data(), payload)) > 0) {
        uint32_t length = 0;
        if (!Package::WrapPackage(context, {kDataRequest, static_cast<uint16_t>(n), chunk.data()}, frame.data(),
                                  length))
            return false;
        WriteAll(fd, frame.data(), length);
        await(fd);
    }
    return n == 0;
}

void Ask(int fd, uint16_t cmd, const Bytes& payload) {
    const Bytes request = DeviceFrame(cmd, payload);
    uint8_t answer[11];
    WriteAll(fd, request.data(), request.size());
    ReadExactly(fd, answer, sizeof answer);
    if (answer[4] != 0x80) {
        std::fprintf(stderr, "burn_bench: request 0x%02X refused with 0x%02X\n", cmd, answer[4]);
        std::exit(1);
    }
}

// The replies the receiving thread of the hand-off baseline has counted.
class ReplyCounter {
public:
    // Waits in poll() on fd and the stop event, reads and counts whole
    // 11-byte replies and wakes the waiter after each; ends on Stop.
    void Receive(int fd) {
        const double cpuStart = ThreadCpuSeconds();
        pollfd fds[2] = {{fd, POLLIN, 0}, {_stop, POLLIN, 0}};
        uint8_t chunk[256];
        size_t bytes = 0;
        while (::poll(fds, 2, -1) >= 0 && !(fds[1].revents & POLLIN)) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            bytes += static_cast<size_t>(n);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _replies = bytes / 11;
            }
            _answered.notify_all();
        }
        _cpu = ThreadCpuSeconds() - cpuStart;
    }
    // Waits until the receiving thread has counted the reply to request n.
    void Await(size_t n) {
        std::unique_lock<std::mutex> lock(_mutex);
        _answered.wait(lock, [&] { return _replies >= n; });
    }
    void Stop() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(_stop, &one, sizeof one);
    }
    double Cpu() const { return _cpu; }
    ~ReplyCounter() { ::close(_stop); }

private:
    int _stop = ::eventfd(0, EFD_CLOEXEC);
    std::mutex _mutex;
    std::condition_variable _answered;
    size_t _replies = 0;
    double _cpu = 0;
};

int Baseline(const char* image, size_t payload, bool handoff) {
    const int file = ::open(image, O_RDONLY);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (file < 0 || master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 1;
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) return 1;
    MakeRaw(master);
    MakeRaw(slave);
    const Bytes ack = DeviceFrame(0x80);
    std::thread peer(TrivialPeer, master, std::cref(ack));

    ReplyCounter counter;
    std::thread receiver;
    if (handoff) receiver = std::thread(&ReplyCounter::Receive, &counter, slave);
    size_t requests = 0;
    const auto handedOver = [&](int) { counter.Await(++requests); };

    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    const bool sent = handoff ? SendImage(slave, file, payload, handedOver) : SendImage(slave, file, payload);
    double cpu = ThreadCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (handoff) {
        counter.Stop();
        receiver.join();
        cpu += counter.Cpu();
    }
    ::close(slave);
    peer.join();
    ::close(master);
    ::close(file);
    if (!sent) return 1;
    std::printf("%.6f %.6f\n", wall, cpu);
    return 0;
}

int AgainstSim(const char* tty, const char* image, size_t payload) {
    const int file = ::open(image, O_RDONLY);
    const int fd = ::open(tty, O_RDWR | O_NOCTTY);
    struct stat info {};
    if (file < 0 || fd < 0 || ::fstat(file, &info) != 0) return 1;
    MakeRaw(fd);
    const Package::PartitionForm form = Package::EncodePartitionForm("app", static_cast<uint64_t>(info.st_size));

    // Timed like the simulator times a partition write: from the start to
    // the end request, without the erase before the one and the checksums
    // after the other.
    Ask(fd, kStartRequest, Bytes(form.begin(), form.end()));
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    const bool sent = SendImage(fd, file, payload);
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (sent) Ask(fd, kEndRequest, {});
    ::close(fd);
    ::close(file);
    if (!sent) return 1;
    std::printf("%.6f %.6f\n", wall, cpu);
    return 0;
}

// The CPU time the live threads of process pid have run so far (their
// schedstat), in nanoseconds; -1 once the process is gone.
long long ProcessCpuNs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return -1;
    long long total = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::FILE* stat = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r");
        if (stat == nullptr) continue;
        long long ns = 0;
        if (std::fscanf(stat, "%lld", &ns) == 1) total += ns;
        std::fclose(stat);
    }
    ::closedir(dir);
    return total;
}

// Samples the child's CPU time until done is set.
void TraceCpu(pid_t pid, const char* path, const std::atomic<bool>& done) {
    std::FILE* trace = std::fopen(path, "w");
    if (trace == nullptr) return;
    while (!done) {
        const long long cpu = ProcessCpuNs(pid);
        const long long now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        if (cpu >= 0) std::fprintf(trace, "%lld %lld\n", now, cpu);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::fclose(trace);
}

int Run(const char* out, const char* trace, char** argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "burn_bench: cannot start %s: %s\n", argv[0], std::strerror(spawned));
        return 1;
    }
    std::atomic<bool> done{false};
    std::thread tracer;
    if (trace != nullptr) tracer = std::thread(TraceCpu, pid, trace, std::cref(done));
    int status = 0;
    rusage usage{};
    const bool waited = ::wait4(pid, &status, 0, &usage) == pid;
    done = true;
    if (tracer.joinable()) tracer.join();
    if (!waited) return 1;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%d %.6f %.6f %.6f\n", exit, wall, Seconds(usage.ru_utime), Seconds(usage.ru_stime));
    return 0;
}

int Usage() {
    std::fputs(
        "usage: burn_bench baseline|handoff IMAGE PAYLOAD | burn_bench sim TTY IMAGE PAYLOAD |"
        " burn_bench run OUT [TRACE] -- PROGRAM ARGS...\n",
        stderr);
    return 2;
}

// A data packet length as the settings allow it: 1..65535.
size_t PayloadArg(const char* text) {
    const unsigned long value = std::strtoul(text, nullptr, 10);
    return value >= 1 && value <= 0xFFFF ? value : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "baseline") == 0 && PayloadArg(argv[3]))
        return Baseline(argv[2], PayloadArg(argv[3]), false);
    if (argc == 4 && std::strcmp(argv[1], "handoff") == 0 && PayloadArg(argv[3]))
        return Baseline(argv[2], PayloadArg(argv[3]), true);
    if (argc == 5 && std::strcmp(argv[1], "sim") == 0 && PayloadArg(argv[4]))
        return AgainstSim(argv[2], argv[3], PayloadArg(argv[4]));
    if (argc >= 5 && std::strcmp(argv[1], "run") == 0 && std::strcmp(argv[3], "--") == 0)
        return Run(argv[2], nullptr, argv + 4);
    if (argc >= 6 && std::strcmp(argv[1], "run") == 0 && std::strcmp(argv[4], "--") == 0)
        return Run(argv[2], argv[3], argv + 5);
    return Usage();
}
