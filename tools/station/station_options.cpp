// Parsing tarn_station's command line.
#include "station_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "iso_time.h"

namespace Station {
namespace {

const char* const kUsage =
    "usage: tarn_station --pkg=FILE [--config-dir=DIR] [--json] [--count=N] [--verify[=N]] [--records=TARGET]\n"
    "                    [--station=NAME]\n"
    "       tarn_station --report [--since=TIME] [--until=TIME] [--station=NAME] [--format=table|csv|json]\n"
    "                    [--uid=UID] [--config-dir=DIR] [--records=TARGET]\n"
    "  --pkg=FILE         package to burn into every device that shows up\n"
    "  --config-dir=DIR   directory of Setting.json and ports.d (default: the current one);\n"
    "                     logs and device records are written below it\n"
    "  --json             one JSON object per event on standard output instead of the table\n"
    "  --count=N          end after N devices have finished\n"
    "  --verify[=N]       read every partition back after writing it and compare, on\n"
    "                     every device, or on every Nth device (the first among them)\n"
    "  --records=TARGET   job records: an SQLite file (default DIR/records.db) or a\n"
    "                     postgresql://user:password@host/db line database; off for none\n"
    "  --station=NAME     the station's name in the records (default: the host name)\n"
    "  --report           yield, cycle times and failures from the records; --since and\n"
    "                     --until (UTC, e.g. 2024-05-31 or 2024-05-31T09:00) bound the job\n"
    "                     start, --station picks one station, --uid lists one device's jobs\n"
    "  --help             this text\n"
    "Ctrl-C stops every burn and prints the totals. Exit status: 0 when every device\n"
    "succeeded, 1 when one failed or was stopped, 2 for bad input.\n";

enum OptionId {
    kPkg = 256, kConfigDir, kJson, kCount, kVerify, kHelp, kRecords, kStation, kReport, kSince, kUntil, kFormat, kUid
};

const option kLongOptions[] = {
    {"pkg", required_argument, nullptr, kPkg},
    {"config-dir", required_argument, nullptr, kConfigDir},
    {"json", no_argument, nullptr, kJson},
    {"count", required_argument, nullptr, kCount},
    {"verify", optional_argument, nullptr, kVerify},
    {"help", no_argument, nullptr, kHelp},
    {"records", required_argument, nullptr, kRecords},
    {"station", required_argument, nullptr, kStation},
    {"report", no_argument, nullptr, kReport},
    {"since", required_argument, nullptr, kSince},
    {"until", required_argument, nullptr, kUntil},
    {"format", required_argument, nullptr, kFormat},
    {"uid", required_argument, nullptr, kUid},
    {nullptr, 0, nullptr, 0},
};

// A whole number from 1 up, digits only.
std::optional<unsigned> ParseCount(const char* text) {
    if (*text < '0' || *text > '9') return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value == 0 || value > 1000000) return std::nullopt;
    return static_cast<unsigned>(value);
}

std::optional<Options> Refuse(const std::string& reason) {
    std::fprintf(stderr, "tarn_station: %s\n%s", reason.c_str(), kUsage);
    return std::nullopt;
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, bool& help) {
    Options options;
    help = false;
    opterr = 0;
    optind = 1;
    int id;
    while ((id = getopt_long(argc, argv, "", kLongOptions, nullptr)) != -1) {
        switch (id) {
            case kPkg: options.pkg = optarg; break;
            case kConfigDir: options.configDir = optarg; break;
            case kJson: options.json = true; break;
            case kCount: {
                options.count = ParseCount(optarg);
                if (!options.count) return Refuse(std::string("--count needs a whole number above 0: ") + optarg);
                break;
            }
            case kVerify: {
                const std::optional<unsigned> every = optarg ? ParseCount(optarg) : 1u;
                if (!every) return Refuse(std::string("--verify=N needs a whole number above 0: ") + optarg);
                options.verifyEvery = *every;
                break;
            }
            case kRecords: options.records = optarg; break;
            case kStation: options.station = optarg; break;
            case kReport: options.report = true; break;
            case kSince:
            case kUntil: {
                const std::optional<std::string> time = Records::NormalIsoTime(optarg);
                if (!time) return Refuse(std::string("not a time (use 2024-05-31 or 2024-05-31T09:15): ") + optarg);
                (id == kSince ? options.since : options.until) = *time;
                break;
            }
            case kFormat:
                options.format = optarg;
                if (options.format != "table" && options.format != "csv" && options.format != "json") {
                    return Refuse("--format is table, csv or json, not " + options.format);
                }
                break;
            case kUid: options.uid = optarg; break;
            case kHelp:
                help = true;
                std::fputs(kUsage, stdout);
                return std::nullopt;
            default: return Refuse(std::string("unknown or incomplete option: ") + argv[optind - 1]);
        }
    }
    if (optind < argc) return Refuse(std::string("unexpected argument: ") + argv[optind]);
    if (options.pkg.empty() && !options.report) return Refuse("--pkg=FILE is required");
    if (!options.report && (!options.since.empty() || !options.until.empty() || options.uid)) {
        return Refuse("--since, --until and --uid belong to --report");
    }
    if (options.configDir.empty()) return Refuse("--config-dir needs a directory");
    return options;
}

}  // namespace Station
