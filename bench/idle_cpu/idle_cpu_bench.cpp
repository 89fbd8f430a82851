// SPDX-License-Identifier: Apache-2.0
// CPU cost of waiting: the 100 ms port poll with 32 ports in ports.d, and a
// started command layer whose receive thread waits for bytes that never
// come. Each is measured as the process's CPU time over a wall-clock period,
// beside a baseline of the same process doing nothing for the same period.
//
// Usage: idle_cpu_bench [seconds per measurement, default 10]
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "burn/burn_cmd.h"
#include "common/temp_dir.h"
#include "connection/serialport_monitor.h"
#include "os_wrapper/serial/serial.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Percent of one core that the process used while period passed.
double CpuPercentOver(std::chrono::seconds period) {
    const double cpu_before = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(period);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return 100.0 * (ProcessCpuSeconds() - cpu_before) / wall;
}

// A pseudo-terminal attached as a port through the map.
struct Pty {
    int master = -1;
    Pty(const fs::path& ports_dir, int number) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(master);
        ::unlockpt(master);
        const std::string name = "COM" + std::to_string(number);
        const fs::path file = ports_dir / (name + ".json");
        std::ofstream(file.string() + ".tmp") << "{\"name\": \"" << name << "\", \"path\": \"" << ::ptsname(master)
                                              << "\", \"friendlyName\": \"Bench Port (" << name
                                              << ")\", \"hardwareId\": \"USB\\\\VID_0000&PID_0001&MI_00\"}";
        fs::rename(file.string() + ".tmp", file);
    }
    ~Pty() { ::close(master); }
};

void Report(const char* what, double percent, double baseline) {
    std::printf("%-46s %7.3f %% of a core  (baseline %.3f %%, excess %.3f %%; limit 1 %%: %s)\n", what, percent,
                baseline, percent - baseline, percent < 1.0 ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    const std::chrono::seconds period(argc > 1 ? std::atoi(argv[1]) : 10);
    spdlog::set_level(spdlog::level::err);

    const TestSupport::TempDir config;
    fs::create_directories(config / "ports.d");
    OSWrapper::Serials::SetPortMapDir((config / "ports.d").string());

    std::vector<std::unique_ptr<Pty>> ptys;
    for (int i = 0; i < 32; ++i) ptys.push_back(std::make_unique<Pty>(config / "ports.d", 40 + i));

    const double baseline = CpuPercentOver(period);

    // (a) The port poll, past its first batches.
    {
        Connections::SerialPortMonitor monitor(115200);
        std::atomic<int> reports{0};
        monitor._callback = [&](const std::string&, const std::string&, Connections::ConnectionStatus,
                                std::shared_ptr<Connections::Connection>) { ++reports; };
        if (monitor.Start()) return 1;
        while (reports < 64) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Report("port poll, 32 ports in ports.d", CpuPercentOver(period), baseline);
        monitor.Stop();
    }

    // (b) A started port: the command layer's receive thread waits for
    // replies that never come.
    {
        auto connection = std::make_shared<Connections::SerialPortConnection>("COM40", 115200);
        Burn::BurnCmd cmd;
        if (!cmd.Init(connection, 40, 115200, 0, nullptr) || !cmd.Start()) return 1;
        Report("idle started port (receive thread waiting)", CpuPercentOver(period), baseline);
        cmd.Stop();
    }

    return 0;
}
