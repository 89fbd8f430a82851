// SPDX-License-Identifier: Apache-2.0
// Throughput of data requests (0x02, stop-and-wait) of 4096 and 65535 payload
// bytes from a started BurnCmd to tarn_sim over a pseudo-terminal, beside a
// baseline measured in the same run: a plain loop that writes the same
// frames over a pseudo-terminal pair and reads an 11-byte answer from a peer
// that does nothing else. Reported at log level 0 (default logger off) and
// at level 4 (info: every block hex-dumped to the log file), with the
// conversation checked as in a job. Then what the wait for a quiet line at
// a job's end costs after the last reply.
//
// Usage: data_rate_bench [MiB per measurement, default 4] [rounds, default 15]
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "burn/burn_cmd.h"
#include "common/device_frame.h"
#include "common/file_contents.h"
#include "common/harness_io.h"
#include "common/sim_process.h"
#include "common/temp_dir.h"
#include "connection/connection.h"
#include "os_wrapper/serial/serial.h"
#include "protocol/package.h"
#include "support/file_logger.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kWait = 10000;
constexpr int kQuietRounds = 50;
const size_t kPayloadSizes[] = {4096, 65535};

Bytes Payload(size_t payloadSize) {
    Bytes payload(payloadSize);
    for (size_t i = 0; i < payloadSize; ++i) payload[i] = static_cast<uint8_t>(i * 7);
    return payload;
}

Bytes PartitionForm(const std::string& id, uint64_t size) {
    Bytes form(88, 0);
    for (size_t i = 0; i < id.size(); ++i) form[2 * i] = static_cast<uint8_t>(id[i]);
    for (int i = 0; i < 8; ++i) form[72 + i] = static_cast<uint8_t>(size >> (8 * i));
    return form;
}

// CPU time of another (single-threaded) process, in nanoseconds of run time.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long runNs = 0;
    in >> runNs;
    return runNs / 1e9;
}

// CPU seconds the tiny peer used in the last baseline run.
double g_peerCpu = 0;

// The raw baseline: bytes per second of payload.
double BaselineRate(const Bytes& frame, size_t payloadSize, size_t requests) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    MakeRaw(master);
    MakeRaw(slave);
    const Bytes ack = {0x9F, 0x8E, 0x6D, 0x5C, 0x80, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x7E};
    std::thread peer([&] {
        const double cpuStart = ThreadCpuSeconds();
        Bytes in(frame.size());
        for (size_t i = 0; i < requests; ++i) {
            ReadExactly(master, in.data(), in.size());
            WriteAll(master, ack.data(), ack.size());
        }
        g_peerCpu = ThreadCpuSeconds() - cpuStart;
    });
    uint8_t answer[11];
    auto start = Clock::now();
    for (size_t i = 0; i < requests; ++i) {
        WriteAll(slave, frame.data(), frame.size());
        ReadExactly(slave, answer, sizeof answer);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    peer.join();
    ::close(slave);
    ::close(master);
    return payloadSize * requests / seconds;
}

// The plain loop against tarn_sim instead of the tiny peer: tells the
// simulator's share apart from the command layer's.
double RawToSimRate(const SimHarness::SimProcess& sim, size_t payloadSize, size_t requests, double& simCpu) {
    const std::string& path = sim.PortPath();
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    MakeRaw(fd);
    uint8_t answer[11];
    const Bytes start = DeviceFrame(0x01, PartitionForm("bench", payloadSize * requests));
    WriteAll(fd, start.data(), start.size());
    ReadExactly(fd, answer, sizeof answer);
    const Bytes frame = DeviceFrame(0x02, Payload(payloadSize));
    const double cpuStart = ProcessCpuSeconds(sim.Pid());
    auto begin = Clock::now();
    for (size_t i = 0; i < requests; ++i) {
        WriteAll(fd, frame.data(), frame.size());
        ReadExactly(fd, answer, sizeof answer);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    simCpu += ProcessCpuSeconds(sim.Pid()) - cpuStart;
    const Bytes end = DeviceFrame(0x03, {});
    WriteAll(fd, end.data(), end.size());
    ReadExactly(fd, answer, sizeof answer);
    ::close(fd);
    return payloadSize * requests / seconds;
}

// BurnCmd to tarn_sim: one partition write of requests chunks.
double SimRate(Burn::BurnCmd& cmd, size_t payloadSize, size_t requests) {
    const Bytes payload = Payload(payloadSize);
    if (!cmd.StartBurn("bench", payloadSize * requests, kWait)) std::abort();
    auto start = Clock::now();
    for (size_t i = 0; i < requests; ++i) {
        if (!cmd.Exchange("Send data", 0x02, payload.data(), static_cast<uint16_t>(payloadSize), kWait)) {
            std::fprintf(stderr, "data request %zu failed: %u\n", i, cmd.LastOprCode());
            std::abort();
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!cmd.Exchange("End burn", 0x03, nullptr, 0, kWait).ok) std::abort();
    return payloadSize * requests / seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    TestSupport::TempDir config;
    OSWrapper::Serials::SetPortMapDir((config.Path() / "ports.d").string());
    const size_t budget = std::max<size_t>(1, mib) << 20;
    TestSupport::WriteFile(config / "flash.json",
                           "{\"partitions\": [{\"id\": \"bench\", \"size\": " + std::to_string(budget + 65535) + "}]}");

    SimHarness::SimProcess sim(config.Path(), "COM50",
                               {"--stage=downloader", "--flash=" + (config.Path() / "flash.json").string()});
    if (!sim.WaitReady()) {
        std::fprintf(stderr, "tarn_sim did not start\n");
        return 1;
    }
    std::printf("data requests, %zu MiB per measurement, ratio: median over %d alternating rounds\n", mib, rounds);
    std::printf("plain loop against tarn_sim (no command layer):\n");
    for (size_t payloadSize : kPayloadSizes) {
        const size_t requests = budget / payloadSize;
        std::vector<double> baseline, raw, ratios;
        double peerCpu = 0, simCpu = 0;
        for (int r = 0; r < rounds; ++r) {
            baseline.push_back(BaselineRate(DeviceFrame(0x02, Payload(payloadSize)), payloadSize, requests));
            peerCpu += g_peerCpu;
            raw.push_back(RawToSimRate(sim, payloadSize, requests, simCpu));
            ratios.push_back(raw.back() / baseline.back());
        }
        const double perRequest = 1e6 / (static_cast<double>(requests) * rounds);
        std::printf(
            "  payload %5zu: baseline %12.0f B/s, tarn_sim %12.0f B/s, ratio %.3f;"
            " CPU per request: peer %.1f us, tarn_sim %.1f us\n",
            payloadSize, Median(baseline), Median(raw), Median(ratios), peerCpu * perRequest, simCpu * perRequest);
    }

    auto connection = std::make_shared<Connections::SerialPortConnection>(sim.PortName(), 115200);
    Burn::BurnCmd cmd;
    spdlog::default_logger()->set_level(spdlog::level::off);
    if (!cmd.Init(connection, 50, 115200, 0, nullptr) || !cmd.Start()) return 1;
    cmd.SetChecksumMode(1);
    if (!cmd.Handshake(kWait)) return 1;
    // As in a job: the downloader's conversation is checked from its connect on.
    cmd.CheckConversation();
    if (!cmd.Connect(kWait)) return 1;

    std::printf("BurnCmd against tarn_sim:\n");
    std::printf("%-6s %8s %14s %14s %7s\n", "level", "payload", "baseline B/s", "tarn B/s", "ratio");
    for (int level : {0, 4}) {
        if (level == 4) {
            auto error = Support::CreateFileLogger("main", (config.Path() / "applogs.txt").string(), 6 - level, 64, 2);
            if (error || !Support::SetDefaultLogger("main")) return 1;
        }
        for (size_t payloadSize : kPayloadSizes) {
            const size_t requests = budget / payloadSize;
            const Bytes frame = DeviceFrame(0x02, Payload(payloadSize));
            std::vector<double> baseline, measured, ratios;
            for (int r = 0; r < rounds; ++r) {
                baseline.push_back(BaselineRate(frame, payloadSize, requests));
                measured.push_back(SimRate(cmd, payloadSize, requests));
                ratios.push_back(measured.back() / baseline.back());
            }
            std::printf("%-6d %8zu %14.0f %14.0f %7.3f\n", level, payloadSize, Median(baseline), Median(measured),
                        Median(ratios));
            std::fflush(stdout);
        }
    }
    std::printf("quiet-line wait at a job's end (after the last reply), %d jobs:\n", kQuietRounds);
    std::vector<double> waits;
    for (int r = 0; r < kQuietRounds; ++r) {
        if (!cmd.Connect(kWait)) return 1;
        const auto start = Clock::now();
        cmd.AwaitQuietLink();
        waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("  median %.2f ms, max %.2f ms; median / quiet time (%u ms) %.3f; out of step: %s\n", Median(waits),
                *std::max_element(waits.begin(), waits.end()), Burn::kQuietLinkMs,
                Median(waits) / Burn::kQuietLinkMs, cmd.OutOfStep() ? "yes" : "no");
    cmd.Stop();
    return 0;
}
