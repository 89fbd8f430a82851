// SPDX-License-Identifier: Apache-2.0
// Opens the records the station writes (or --records=) and prints the figures.
#include "report_command.h"

#include <cstdio>
#include <filesystem>

#include "record_sink.h"
#include "report_output.h"
#include "station.h"
#include "support/path_text.h"

namespace Station {

// Finds the records target from the options and the absolute configuration directory, opens it for
// reading and prints one of two things: one device's jobs when a UID, serial or MAC is given, else
// the figures. Each failure returns 2 at once, so nothing reaches standard output before the reads
// have succeeded.
int RunReport(const Options& options) {
    const std::string target = RecordsTarget(
        options, Support::TextFromPath(std::filesystem::absolute(Support::PathFromText(options.configDir))));
    std::string error;
    std::error_code ec;
    // A server target has no file to look for. With ec a failed lookup counts as no file instead
    // of throwing.
    if (!Records::IsServerTarget(target) && !std::filesystem::is_regular_file(Support::PathFromText(target), ec)) {
        std::fprintf(stderr, "tarn_station: no records at %s\n", target.c_str());
        return 2;
    }
    std::unique_ptr<Records::RecordDb> db = Records::OpenForReading(target, error);
    if (!db) {
        std::fprintf(stderr, "tarn_station: cannot read the records: %s\n", error.c_str());
        return 2;
    }
    if (options.uid || options.serial || options.mac) {
        // With several keys given, UID wins over serial and serial over MAC. The since, until and
        // station options play no part here.
        const auto [key, value] = options.uid      ? std::pair(Records::DeviceKey::kUid, *options.uid)
                                  : options.serial ? std::pair(Records::DeviceKey::kSerial, *options.serial)
                                                   : std::pair(Records::DeviceKey::kMac, *options.mac);
        std::vector<Records::JobRecord> jobs;
        if (!Records::DeviceJobs(*db, key, value, jobs, error)) {
            std::fprintf(stderr, "tarn_station: cannot read the records: %s\n", error.c_str());
            return 2;
        }
        PrintDeviceJobs(stdout, jobs, options.format);
        return 0;
    }
    Records::Report report;
    if (!Records::BuildReport(*db, Records::ReportFilter{options.since, options.until, options.station}, report,
                              error)) {
        std::fprintf(stderr, "tarn_station: cannot read the records: %s\n", error.c_str());
        return 2;
    }
    PrintReport(stdout, report, options.format);
    return 0;
}

}  // namespace Station
