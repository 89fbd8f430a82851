// SPDX-License-Identifier: Apache-2.0
// One tarn_station burning N simulated devices at once against N separate
// tarn_cmd processes burning the same devices, measured alternately in the
// same run: total throughput (ratio station / consoles), CPU time per MiB
// burned, and what the live table costs (a station drawing its table on a
// terminal against one writing JSON lines, and the table's own drawing
// measured in-process), and what job records cost: the station with its
// records in SQLite (its default) and in PostgreSQL (a server of the
// benchmark's own on this machine) against the same station with
// --records=off; and what provisioning costs: the station giving every
// device its own identity from its SQLite records against the same station
// without.
//
// The simulators pace their line when tarn_sim knows --baud (then at
// 921600); otherwise they run as fast as the pseudo-terminals go, and the
// report says so.
//
// Usage: station_bench [devices, default 16] [rounds, default 3]
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "common/file_contents.h"
#include "common/postgres_server.h"
#include "common/sim_process.h"
#include "common/spawn.h"
#include "common/temp_dir.h"
#include "live_table.h"
#include "record_sink.h"
#include "tarn_progress.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr int kBaud = 921600;
constexpr size_t kAppBytes = 1 << 20;
constexpr size_t kFsBytes = 256 << 10;
constexpr size_t kFdlBytes = 40000;
constexpr size_t kIdentityBytes = 64;

struct Measure {
    double seconds = 0;     // wall time from the first start to the last exit
    double cpuSeconds = 0;  // user + system of the processes measured
    bool ok = false;        // every process ended with status 0
};

double CpuOf(const rusage& usage) {
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Starts a program in dir with its standard output on out_fd (and standard
// error added to bench_stderr.txt there); -1 when it could not start.
pid_t Start(const fs::path& dir, const std::vector<std::string>& args, int out_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "bench_stderr.txt", O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for every process, adding up their CPU time; what has not ended
// after a generous limit (a hang, not a slow burn) is killed and fails the run.
Measure Finish(std::vector<pid_t> pids, Clock::time_point started) {
    const Clock::time_point limit = started + std::chrono::minutes(10);
    Measure measure{0, 0, true};
    while (!pids.empty()) {
        for (auto pid = pids.begin(); pid != pids.end();) {
            int status = 0;
            rusage usage{};
            const pid_t ended = *pid < 0 ? *pid : ::wait4(*pid, &status, WNOHANG, &usage);
            if (ended == 0) {
                ++pid;
                continue;
            }
            measure.cpuSeconds += CpuOf(usage);
            measure.ok = measure.ok && ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            pid = pids.erase(pid);
        }
        if (Clock::now() > limit) {
            for (pid_t pid : pids) ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    measure.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return measure;
}

fs::path ConsoleOutput(const fs::path& dir, int port) { return dir / ("console" + std::to_string(port) + ".txt"); }

// tarn_cmd ends with 0 whatever became of its device: its last line tells.
Measure Consoles(const fs::path& dir, int devices) {
    std::vector<int> outputs;
    for (int port = 1; port <= devices; ++port) {
        outputs.push_back(::open(ConsoleOutput(dir, port).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    }
    const Clock::time_point started = Clock::now();
    std::vector<pid_t> pids;
    for (int port = 1; port <= devices; ++port) {
        pids.push_back(Start(dir, {(dir / "tarn_cmd").string(), "--pkg=bench.pkg", "--port=" + std::to_string(port)},
                             outputs[port - 1]));
    }
    Measure measure = Finish(pids, started);
    for (int port = 1; port <= devices; ++port) {
        ::close(outputs[port - 1]);
        const std::string said = TestSupport::ReadFile(ConsoleOutput(dir, port));
        measure.ok = measure.ok && said.find("DoadLoad Success") != std::string::npos;
    }
    return measure;
}

// The station burning every device; with terminal its output is a
// pseudo-terminal (the live table), else /dev/null (JSON lines).
Measure OneStation(const fs::path& dir, int devices, bool terminal, const std::string& records = "",
                   const std::string& identity = "") {
    int out_fd = -1;
    int reader = -1;
    if (terminal) {
        winsize size{};
        size.ws_col = 160;
        size.ws_row = 50;
        if (::openpty(&reader, &out_fd, nullptr, nullptr, &size) != 0) return {};
    } else {
        out_fd = ::open("/dev/null", O_WRONLY);
    }
    std::vector<std::string> args = {TARN_BIN_DIR "/tarn_station", "--pkg=bench.pkg",
                                     "--count=" + std::to_string(devices)};
    if (!terminal) args.push_back("--json");
    if (!records.empty()) args.push_back("--records=" + records);
    if (!identity.empty()) args.push_back("--identity=" + identity);
    const Clock::time_point started = Clock::now();
    const pid_t pid = Start(dir, args, out_fd);
    ::close(out_fd);
    // The terminal is read as a user's screen would be.
    std::thread screen([reader] {
        char buffer[65536];
        while (reader >= 0 && ::read(reader, buffer, sizeof buffer) > 0) {
        }
    });
    Measure measure = Finish({pid}, started);
    if (reader >= 0) ::close(reader);
    screen.join();
    return measure;
}

// In-process: the table of `ports` busy ports rendered and drawn to
// /dev/null, in CPU seconds per frame.
double FrameCpuSeconds(unsigned ports) {
    Station::Board board([](unsigned, uint32_t) { return Station::DeviceResult(); }, Clock::now());
    std::vector<Station::StationEvent> events;
    auto feed = [&](unsigned port, unsigned type, const char* text) {
        board.Apply({port, type, text, std::chrono::system_clock::now(), Clock::now()}, events);
    };
    for (unsigned port = 1; port <= ports; ++port) {
        feed(port, MSG_JOB_START, "");
        feed(port, MSG_DEVICE_UID, "SIM0123456789ABCDEF");
        feed(port, MSG_FILE_START, "app");
        feed(port, MSG_DOWNLOAD_START, "");
        feed(port, MSG_DOWNLOAD_PERCENT, std::to_string(port * 5).c_str());
    }
    const int null_fd = ::open("/dev/null", O_WRONLY);
    Station::TerminalTable table(null_fd);
    constexpr int kFrames = 20000;
    timespec before{}, after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    for (int frame = 0; frame < kFrames; ++frame) {
        feed(1 + frame % ports, MSG_DOWNLOAD_PERCENT, std::to_string(frame % 101).c_str());
        table.Draw(Station::TableLines(board, Clock::now(), 159));
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    ::close(null_fd);
    return ((after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9) / kFrames;
}

// Image contents: any bytes do, as long as the images differ.
std::string Image(size_t n, unsigned step) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * step) >> 3);
    return bytes;
}

using Devices = std::vector<std::unique_ptr<SimHarness::SimProcess>>;

// Fresh devices for every measured run: a device that a failed burn left
// in its downloader would hold up the next one. Each has a UID never seen
// before, so a provisioned run takes a new identity for every device.
Devices Plug(const fs::path& dir, int devices, bool paced) {
    static int plugged = 0;
    Devices sims;
    for (int port = 1; port <= devices; ++port) {
        std::vector<std::string> extra = {"--flash=" + (dir / "flash.json").string(),
                                          "--uid=BENCH-" + std::to_string(++plugged)};
        if (paced) extra.push_back("--baud=" + std::to_string(kBaud));
        sims.push_back(std::make_unique<SimHarness::SimProcess>(dir, "COM" + std::to_string(port), extra));
        if (!sims.back()->WaitReady()) sims.clear();
        if (sims.empty()) break;
    }
    return sims;
}

// A run of what on fresh devices; not ok when they could not be plugged.
template <typename What>
Measure OnFreshDevices(const fs::path& dir, int devices, bool paced, What what) {
    const Devices sims = Plug(dir, devices, paced);
    if (sims.empty()) return {};
    return what();
}

// Devices bound to a serial in the records of dir; -1 when they cannot be read.
long SerialsGiven(const fs::path& dir) {
    std::string error;
    const std::unique_ptr<Records::RecordDb> db = Records::OpenForReading((dir / "records.db").string(), error);
    long given = -1;
    if (!db || !db->Run("SELECT count(*) FROM identity_values WHERE pool = 'serial'", {},
                        [&](const Records::RowView& row) { given = static_cast<long>(row.Number(0)); }, error)) {
        return -1;
    }
    return given;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    TestSupport::TempDir dir;
    fs::create_symlink(TARN_BIN_DIR "/tarn_cmd", dir / "tarn_cmd");
    TestSupport::WriteFile(dir / "Setting.json", R"({"Setting": {"Level": "4", "MdlSize": "4096",
        "CodeSize": "65535", "ResetAfterBurn": "1", "BurnPortFilter": "Sim USB"}})");
    TestSupport::WriteFile(dir / "fdl.bin", Image(kFdlBytes, 7));
    TestSupport::WriteFile(dir / "app.bin", Image(kAppBytes, 11));
    TestSupport::WriteFile(dir / "fs.bin", Image(kFsBytes, 13));
    TestSupport::WriteFile(dir / "manifest.json", R"({"project": "bench", "members": [
        {"id": "init", "type": "INIT"},
        {"id": "fdl", "type": "DL", "file": "fdl.bin", "base": "0x80000000"},
        {"id": "app", "type": "CODE", "file": "app.bin", "part_id": "app", "size": "0x100000"},
        {"id": "fs", "type": "FS", "file": "fs.bin", "part_id": "fs", "size": "0x80000"},
        {"id": "identity", "type": "CODE", "file": "identity.bin", "part_id": "identity", "size": "0x1000"}]})");
    TestSupport::WriteFile(dir / "identity.bin", std::string(kIdentityBytes, '\xEE'));
    TestSupport::WriteFile(dir / "flash.json", R"({"partitions": [{"id": "ptable", "size": 4096},
        {"id": "calibration", "size": 65536}, {"id": "factory", "size": 65536}, {"id": "app", "size": 1048576},
        {"id": "fs", "size": 524288}, {"id": "identity", "size": 4096}]})");
    // Not identity.json: only the provisioned run names it.
    TestSupport::WriteFile(dir / "bench_identity.json", R"({"partition": "identity", "fields": [
        {"name": "serial", "kind": "text", "offset": 0, "size": 16, "prefix": "SN", "digits": 8, "first": 1, "last": 99999999},
        {"name": "mac", "kind": "mac", "offset": 16, "count": 2, "first": "02:00:00:00:00:00", "last": "02:00:00:ff:ff:ff"},
        {"name": "check", "kind": "crc32", "offset": 28, "from": 0, "to": 28}]})");
    if (TestSupport::Spawn(TARN_BIN_DIR "/tarn_pack", {"tarn_pack", "create", "manifest.json", "bench.pkg"},
                           dir.Path().string())
            .ExitCode() != 0) {
        std::fprintf(stderr, "tarn_pack failed\n");
        return 1;
    }

    const bool paced =
        TestSupport::Spawn(TARN_BIN_DIR "/tarn_sim", {"tarn_sim", "--help"}, dir.Path().string()).out.find("--baud") !=
        std::string::npos;
    const double mib = devices * double(kFdlBytes + kAppBytes + kFsBytes + kIdentityBytes) / (1 << 20);
    std::printf("%d devices, %.1f MiB in all, simulators %s; median of %d alternating rounds\n", devices, mib,
                paced ? "paced at 921600 baud" : "unpaced (tarn_sim has no --baud)", rounds);

    TestSupport::PostgresServer server;
    std::vector<double> ratios, console_cpu, station_cpu, table_cpu, table_share, console_rate, station_rate;
    std::vector<double> sqlite_ratio, postgres_ratio, off_cpu, postgres_cpu, identity_ratio, identity_cpu;
    for (int round = 0; round < rounds; ++round) {
        fs::remove(dir / "bench_stderr.txt");
        const fs::path& at = dir.Path();
        const Measure consoles = OnFreshDevices(at, devices, paced, [&] { return Consoles(at, devices); });
        const Measure json = OnFreshDevices(at, devices, paced, [&] { return OneStation(at, devices, false); });
        const Measure table = OnFreshDevices(at, devices, paced, [&] { return OneStation(at, devices, true); });
        const Measure off = OnFreshDevices(at, devices, paced, [&] { return OneStation(at, devices, false, "off"); });
        const Measure postgres =
            OnFreshDevices(at, devices, paced, [&] { return OneStation(at, devices, false, server.Url()); });
        const long given = SerialsGiven(at);
        Measure provisioned = OnFreshDevices(
            at, devices, paced, [&] { return OneStation(at, devices, false, "", "bench_identity.json"); });
        // Every device of the run took an identity of its own.
        provisioned.ok = provisioned.ok && given >= 0 && SerialsGiven(at) == given + devices;
        if (!consoles.ok || !json.ok || !table.ok || !off.ok || !postgres.ok || !provisioned.ok) {
            std::printf("round %d left out: a device failed (consoles %s, station %s, table %s, no records %s, "
                        "PostgreSQL %s, identities %s)\n",
                        round + 1, consoles.ok ? "ok" : "FAILED", json.ok ? "ok" : "FAILED", table.ok ? "ok" : "FAILED",
                        off.ok ? "ok" : "FAILED", postgres.ok ? "ok" : "FAILED", provisioned.ok ? "ok" : "FAILED");
            continue;
        }
        identity_ratio.push_back(json.seconds / provisioned.seconds);
        identity_cpu.push_back(provisioned.cpuSeconds / mib);
        sqlite_ratio.push_back(off.seconds / json.seconds);
        postgres_ratio.push_back(off.seconds / postgres.seconds);
        off_cpu.push_back(off.cpuSeconds / mib);
        postgres_cpu.push_back(postgres.cpuSeconds / mib);
        console_rate.push_back(mib / consoles.seconds);
        station_rate.push_back(mib / json.seconds);
        ratios.push_back(consoles.seconds / json.seconds);
        console_cpu.push_back(consoles.cpuSeconds / mib);
        station_cpu.push_back(json.cpuSeconds / mib);
        table_cpu.push_back(table.cpuSeconds / mib);
        table_share.push_back(100 * (table.cpuSeconds - json.cpuSeconds) / table.seconds);
        std::printf("round %d: consoles %.2f s, station %.2f s (json) %.2f s (table); records off %.2f s, "
                    "PostgreSQL %.2f s; identities %.2f s\n",
                    round + 1, consoles.seconds, json.seconds, table.seconds, off.seconds, postgres.seconds,
                    provisioned.seconds);
    }
    if (ratios.empty()) {
        std::fprintf(stderr, "no round without a failed device; the last errors:\n%s",
                     TestSupport::ReadFile(dir / "bench_stderr.txt").c_str());
        return 1;
    }
    std::printf("throughput: %d tarn_cmd %.2f MiB/s, one tarn_station %.2f MiB/s, ratio station/consoles %.3f\n",
                devices, Median(console_rate), Median(station_rate), Median(ratios));
    std::printf("CPU per MiB burned: tarn_cmd processes %.1f ms, tarn_station %.1f ms (json), %.1f ms (table)\n",
                1000 * Median(console_cpu), 1000 * Median(station_cpu), 1000 * Median(table_cpu));
    std::printf("records: throughput against --records=off %.3f (SQLite) %.3f (PostgreSQL); station CPU per MiB "
                "%.1f ms off, %.1f ms SQLite, %.1f ms PostgreSQL\n",
                Median(sqlite_ratio), Median(postgres_ratio), 1000 * Median(off_cpu), 1000 * Median(station_cpu),
                1000 * Median(postgres_cpu));
    std::printf("identities: throughput of the station provisioning every device from SQLite against the same "
                "without %.3f; station CPU per MiB %.1f ms with, %.1f ms without\n",
                Median(identity_ratio), 1000 * Median(identity_cpu), 1000 * Median(station_cpu));
    std::printf("live table, whole station: table minus json %.2f %% of a core over the burn\n", Median(table_share));
    const double frame = FrameCpuSeconds(static_cast<unsigned>(devices));
    // The station draws at most 5 frames a second while reports come in.
    std::printf("live table, drawing alone: %.1f us per frame of %d ports, %.3f %% of a core at 5 frames/s\n",
                frame * 1e6, devices, frame * 5 * 100);
    return 0;
}
