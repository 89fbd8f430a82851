// Parsing tarn_station's command line.
#include "station_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

namespace Station {
namespace {

const char* const kUsage =
    "usage: tarn_station --pkg=FILE [--config-dir=DIR] [--json] [--count=N] [--verify[=N]]\n"
    "  --pkg=FILE         package to burn into every device that shows up\n"
    "  --config-dir=DIR   directory of Setting.json and ports.d (default: the current one);\n"
    "                     logs and device records are written below it\n"
    "  --json             one JSON object per event on standard output instead of the table\n"
    "  --count=N          end after N devices have finished\n"
    "  --verify[=N]       read every partition back after writing it and compare, on\n"
    "                     every device, or on every Nth device (the first among them)\n"
    "  --help             this text\n"
    "Ctrl-C stops every burn and prints the totals. Exit status: 0 when every device\n"
    "succeeded, 1 when one failed or was stopped, 2 for bad input.\n";

enum OptionId { kPkg = 256, kConfigDir, kJson, kCount, kVerify, kHelp };

const option kLongOptions[] = {
    {"pkg", required_argument, nullptr, kPkg},
    {"config-dir", required_argument, nullptr, kConfigDir},
    {"json", no_argument, nullptr, kJson},
    {"count", required_argument, nullptr, kCount},
    {"verify", optional_argument, nullptr, kVerify},
    {"help", no_argument, nullptr, kHelp},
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
            case kHelp:
                help = true;
                std::fputs(kUsage, stdout);
                return std::nullopt;
            default: return Refuse(std::string("unknown or incomplete option: ") + argv[optind - 1]);
        }
    }
    if (optind < argc) return Refuse(std::string("unexpected argument: ") + argv[optind]);
    if (options.pkg.empty()) return Refuse("--pkg=FILE is required");
    if (options.configDir.empty()) return Refuse("--config-dir needs a directory");
    return options;
}

}  // namespace Station
