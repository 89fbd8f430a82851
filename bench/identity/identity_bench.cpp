// SPDX-License-Identifier: Apache-2.0
// The time a device's identity takes from the records, in an SQLite file
// and in PostgreSQL (a server of the benchmark's own), beside the baseline
// every device already pays: writing its job record into the same
// database, in the same run. Stations take identities at once on
// connections of their own, as a line does; a burned-again device's
// look-up is timed apart.
//
// Usage: identity_bench [devices per station, default 200] [stations, default 4]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/postgres_server.h"
#include "common/temp_dir.h"
#include "identity_layout.h"
#include "identity_pools.h"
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

// Each station on its own connection: per device, its identity is taken
// and its job record written, each timed; then every device is taken again.
void Run(const char* name, const Opener& open, int devices, int stations) {
    std::string error;
    const auto layout = Identity::ParseLayout(kLayout, error);
    std::vector<std::vector<double>> takes(stations), writes(stations), again(stations);
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s) {
        threads.emplace_back([&, s] {
            auto db = open();
            Records::IdentityStore store(*db);
            std::string failed;
            if (!store.UsePools(Identity::PoolsOf(*layout), failed)) {
                std::fprintf(stderr, "%s\n", failed.c_str());
                std::exit(1);
            }
            for (int pass = 0; pass < 2; ++pass) {
                for (int d = 0; d < devices; ++d) {
                    const std::string uid = "UID-" + std::to_string(s) + "-" + std::to_string(d);
                    Clock::time_point start = Clock::now();
                    const auto taken = store.Take(uid, "st" + std::to_string(s));
                    (pass ? again : takes)[s].push_back(Ms(Clock::now() - start));
                    if (taken.end != Records::TakenIdentity::End::kTaken) {
                        std::fprintf(stderr, "%s\n", taken.error.c_str());
                        std::exit(1);
                    }
                    if (pass) continue;
                    start = Clock::now();
                    if (!Records::WriteJob(*db, JobOf(uid, s), failed)) {
                        std::fprintf(stderr, "%s\n", failed.c_str());
                        std::exit(1);
                    }
                    writes[s].push_back(Ms(Clock::now() - start));
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    auto all = [](const std::vector<std::vector<double>>& per) {
        std::vector<double> values;
        for (const auto& one : per) values.insert(values.end(), one.begin(), one.end());
        return values;
    };
    std::printf("%s, %d stations at once, %d new devices each:\n", name, stations, devices);
    const Figures take = Of(all(takes));
    const Figures write = Of(all(writes));
    Print("identity of a new device", take);
    Print("identity of a device seen before", Of(all(again)));
    Print("its job record (baseline)", write);
    std::printf("  identity / job record, median %.2f, p95 %.2f\n", take.median / write.median, take.p95 / write.p95);
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::atoi(argv[1]) : 200;
    const int stations = argc > 2 ? std::atoi(argv[2]) : 4;
    if (devices < 1 || stations < 1) {
        std::fprintf(stderr, "usage: identity_bench [devices per station] [stations]\n");
        return 2;
    }
    TestSupport::TempDir dir;
    const std::string file = (dir / "records.db").string();
    Run("SQLite", [&] {
        std::string error;
        return Records::WithSchema(Records::OpenSqlite(file, error), file, error);
    }, devices, stations);
    TestSupport::PostgresServer server;
    Run("PostgreSQL", [&] {
        std::string error;
        return Records::WithSchema(Records::OpenPostgres(server.Url(), error), "server", error);
    }, devices, stations);
    return 0;
}
