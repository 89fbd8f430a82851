// SPDX-License-Identifier: Apache-2.0
// The time a device's identity takes from the records, in an SQLite file
// and in PostgreSQL (a server of the benchmark's own), beside the baseline
// every device already pays: writing its job record into the same
// database, in the same run. Stations take identities at once on
// connections of their own, as a line does; a burned-again device's
// look-up is timed apart.
//
// Then the same on PostgreSQL through line mode's leases, and a stop of
// the server: what a station pays per device while its lease lasts and
// while the server is away, and how soon it has handed over after.
//
// Usage: identity_bench [devices per station, default 200] [stations, default 4]
//                       [pace: a station's mean gap between devices in ms, default 0 (none)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/postgres_server.h"
#include "common/temp_dir.h"
#include "identity_layout.h"
#include "identity_pools.h"
#include "identity_source.h"
#include "identity_store.h"
#include "iso_time.h"
#include "job_rows.h"
#include "schema.h"

namespace {

using Clock = std::chrono::steady_clock;
using Opener = std::function<std::unique_ptr<Records::RecordDb>()>;

const char* const kLayout = R"({"partition": "identity", "fields": [
   {"name": "serial", "kind": "text", "offset": 0, "size": 16, "prefix": "SN", "digits": 8, "first": 1, "last": 99999999},
   {"name": "mac", "kind": "mac", "offset": 16, "count": 2, "first": "02:00:00:00:00:00", "last": "02:00:00:ff:ff:ff"},
   {"name": "check", "kind": "crc32", "offset": 28, "from": 0, "to": 28}]})";

// Devices a lease serves, as a station's default.
constexpr uint64_t kLeaseDevices = 100;

double Ms(Clock::duration time) { return std::chrono::duration<double, std::milli>(time).count(); }

struct Figures {
    double median = 0;
    double p95 = 0;  // nearest rank
    double max = 0;
};

Figures Of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t rank = (values.size() * 95 + 99) / 100;
    return {values[values.size() / 2], values[std::max<size_t>(rank, 1) - 1], values.back()};
}

void Print(const char* what, const Figures& f) {
    std::printf("  %-34s median %7.2f ms   p95 %7.2f ms   max %7.2f ms\n", what, f.median, f.p95, f.max);
}

Records::JobRecord JobOf(const std::string& uid, int station) {
    Records::JobRecord job;
    static std::atomic<long> next{0};
    job.jobId = "bench-" + std::to_string(next++) + "-" + std::to_string(std::rand());
    job.station = "st" + std::to_string(station);
    job.uid = uid;
    job.package = "bench.pkg";
    job.startedAt = job.endedAt = Records::IsoTime(std::chrono::system_clock::now());
    return job;
}

using SourceFor = std::function<std::unique_ptr<Records::IdentitySource>(Records::RecordDb& db, int station)>;

std::vector<double> All(const std::vector<std::vector<double>>& per) {
    std::vector<double> values;
    for (const auto& one : per) values.insert(values.end(), one.begin(), one.end());
    return values;
}

// Every station takes the identities of devices first..first+count-1 at
// once, each take timed into times[station]; with records, each new
// device's job record is written and timed too.
void TakeAll(std::vector<std::unique_ptr<Records::IdentitySource>>& sources,
             std::vector<std::unique_ptr<Records::RecordDb>>& dbs, int first, int count, int pace,
             std::vector<std::vector<double>>& times, std::vector<std::vector<double>>* records) {
    std::vector<std::thread> threads;
    for (size_t s = 0; s < sources.size(); ++s) {
        threads.emplace_back([&, s] {
            std::minstd_rand random(static_cast<unsigned>(s + 1));
            for (int d = first; d < first + count; ++d) {
                if (pace > 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % (2000 * pace)));
                const std::string uid = "UID-" + std::to_string(s) + "-" + std::to_string(d);
                Clock::time_point start = Clock::now();
                const auto taken = sources[s]->Take(uid, "st" + std::to_string(s));
                times[s].push_back(Ms(Clock::now() - start));
                if (taken.end != Records::TakenIdentity::End::kTaken) {
                    std::fprintf(stderr, "%s\n", taken.error.c_str());
                    std::exit(1);
                }
                if (!records) continue;
                std::string failed;
                start = Clock::now();
                if (!Records::WriteJob(*dbs[s], JobOf(uid, static_cast<int>(s)), failed)) {
                    std::fprintf(stderr, "%s\n", failed.c_str());
                    std::exit(1);
                }
                (*records)[s].push_back(Ms(Clock::now() - start));
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

// Each station on its own connection: per device, its identity is taken
// and its job record written, each timed; then every device is taken again.
// With outage, the server is then stopped, every station takes a quarter as
// many new devices from what it holds, and the server is started again.
void Run(const char* name, const Opener& open, const SourceFor& sourceFor, int devices, int stations, int pace,
         TestSupport::PostgresServer* outage = nullptr) {
    std::string error;
    const auto layout = Identity::ParseLayout(kLayout, error);
    std::vector<std::unique_ptr<Records::RecordDb>> dbs(stations);
    std::vector<std::unique_ptr<Records::IdentitySource>> sources(stations);
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s) {
        threads.emplace_back([&, s] {
            dbs[s] = open();
            sources[s] = sourceFor(*dbs[s], s);
            std::string failed;
            if (!sources[s] || !sources[s]->UsePools(Identity::PoolsOf(*layout), failed)) {
                std::fprintf(stderr, "%s\n", failed.c_str());
                std::exit(1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<std::vector<double>> takes(stations), writes(stations), again(stations), away(stations);
    TakeAll(sources, dbs, 0, devices, pace, takes, &writes);
    TakeAll(sources, dbs, 0, devices, pace, again, nullptr);
    std::printf("%s, %d stations at once, %d new devices each:\n", name, stations, devices);
    const Figures take = Of(All(takes));
    const Figures write = Of(All(writes));
    Print("identity of a new device", take);
    Print("identity of a device seen before", Of(All(again)));
    Print("its job record (baseline)", write);
    std::printf("  identity / job record, median %.2f, p95 %.2f\n", take.median / write.median, take.p95 / write.p95);
    if (!outage) return;
    dbs.clear();
    outage->Stop();
    const int few = std::max(devices / 4, 1);
    TakeAll(sources, dbs, devices, few, pace, away, nullptr);
    const Clock::time_point back = Clock::now();
    outage->Start();
    // Every station hands over what it gave while the server was stopped.
    for (auto& source : sources) {
        std::string notices;
        while (notices.find("is back:") == std::string::npos && Clock::now() - back < std::chrono::seconds(30)) {
            for (const std::string& line : source->TakeNotices()) notices += line;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    Print("identity while the server is away", Of(All(away)));
    std::printf("  %d x %d bindings handed over %.0f ms after the server was started (it retries every 2 s)\n",
                stations, few, Ms(Clock::now() - back));
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::atoi(argv[1]) : 200;
    const int stations = argc > 2 ? std::atoi(argv[2]) : 4;
    const int pace = argc > 3 ? std::atoi(argv[3]) : 0;
    if (devices < 1 || stations < 1) {
        std::fprintf(stderr, "usage: identity_bench [devices per station] [stations] [pace ms]\n");
        return 2;
    }
    TestSupport::TempDir dir;
    const std::string file = (dir / "records.db").string();
    const SourceFor direct = [](Records::RecordDb& db, int) { return std::make_unique<Records::IdentityStore>(db); };
    Run(
        "SQLite",
        [&] {
            std::string error;
            return Records::WithSchema(Records::OpenSqlite(file, error), file, error);
        },
        direct, devices, stations, pace);
    TestSupport::PostgresServer server;
    const Opener onServer = [&] {
        std::string error;
        return Records::WithSchema(Records::OpenPostgres(server.Url(), error), "server", error);
    };
    Run("PostgreSQL", onServer, direct, devices, stations, pace);
    // Line mode: each station's leases, in a file of its own.
    const SourceFor leased = [&](Records::RecordDb&, int station) {
        std::string error;
        const std::string name = "lease-st" + std::to_string(station);
        return Records::MakeIdentityLease(
            server.Url(), (dir / (name + ".db")).string(), name, kLeaseDevices,
            [](const Records::IdentityConflict& c) { return c.uid; }, error);
    };
    Run("PostgreSQL through leases of 100 devices", onServer, leased, devices, stations, pace, &server);
    return 0;
}
