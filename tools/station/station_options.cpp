// SPDX-License-Identifier: Apache-2.0
// Parsing tarn_station's command line.
#include "station_options.h"

#include <getopt.h>
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#endif

#include <cstdio>
#include <cstdlib>

#include "iso_time.h"
#include "mac_address.h"

namespace Station {
namespace {

const char* const kUsage =
    "usage: tarn_station --pkg=FILE [--config-dir=DIR] [--json] [--count=N] [--verify[=N]] [--records=TARGET]\n"
    "                    [--station=NAME] [--identity=FILE [--identity-lease=N]] [--http[=ADDR:PORT]\n"
    "                    [--http-token=FILE]]\n"
    "       tarn_station --report [--since=TIME] [--until=TIME] [--station=NAME] [--format=table|csv|json]\n"
    "                    [--uid=UID | --serial=SERIAL | --mac=MAC] [--config-dir=DIR] [--records=TARGET]\n"
    "  --pkg=FILE         package to burn into every device that shows up\n"
    "  --config-dir=DIR   directory of Setting.json and ports.d (default: the current one);\n"
    "                     logs and device records are written below it\n"
    "  --json             one JSON object per event on standard output instead of the table\n"
    "  --count=N          end after N devices have finished\n"
    "  --verify[=N]       read every partition back after writing it and compare, on\n"
    "                     every device, or on every Nth device (the first among them)\n"
    "  --http[=ADDR:PORT] serve the dashboard (default 127.0.0.1:8080; port 0: any free one)\n"
    "  --http-token=FILE  the access token every request must carry; required for an\n"
    "                     address that is not loopback\n"
    "  --records=TARGET   job records: an SQLite file (default DIR/records.db) or a\n"
    "                     postgresql://user:password@host/db line database; off for none\n"
    "  --station=NAME     the station's name in the records (default: the host name)\n"
    "  --identity=FILE    give every device its own serial and MAC addresses from the\n"
    "                     records, as FILE lays them out (default: DIR/identity.json, if there)\n"
    "  --identity-lease=N with a line database: lease identities for N devices at a time\n"
    "                     and give from them while the server is away (default 100)\n"
    "  --report           yield, cycle times and failures from the records; --since and\n"
    "                     --until (UTC, e.g. 2024-05-31 or 2024-05-31T09:00) bound the job\n"
    "                     start, --station picks one station, --uid lists one device's jobs,\n"
    "                     --serial and --mac (02:00:00:00:00:10, either case) find the device\n"
    "                     that holds that identity and list its jobs\n"
    "  --help             this text\n"
    "  --version          the program's version\n"
    "Ctrl-C stops every burn and prints the totals. Exit status: 0 when every device\n"
    "succeeded, 1 when one failed or was stopped, 2 for bad input.\n";

enum OptionId {
    kPkg = 256,
    kConfigDir,
    kJson,
    kCount,
    kVerify,
    kHttp,
    kHttpToken,
    kHelp,
    kVersion,
    kRecords,
    kStation,
    kReport,
    kSince,
    kUntil,
    kFormat,
    kUid,
    kSerial,
    kMac,
    kIdentity,
    kIdentityLease
};

const option kLongOptions[] = {
    {"pkg", required_argument, nullptr, kPkg},
    {"config-dir", required_argument, nullptr, kConfigDir},
    {"json", no_argument, nullptr, kJson},
    {"count", required_argument, nullptr, kCount},
    {"verify", optional_argument, nullptr, kVerify},
    {"http", optional_argument, nullptr, kHttp},
    {"http-token", required_argument, nullptr, kHttpToken},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"records", required_argument, nullptr, kRecords},
    {"station", required_argument, nullptr, kStation},
    {"report", no_argument, nullptr, kReport},
    {"since", required_argument, nullptr, kSince},
    {"until", required_argument, nullptr, kUntil},
    {"format", required_argument, nullptr, kFormat},
    {"uid", required_argument, nullptr, kUid},
    {"serial", required_argument, nullptr, kSerial},
    {"mac", required_argument, nullptr, kMac},
    {"identity", required_argument, nullptr, kIdentity},
    {"identity-lease", required_argument, nullptr, kIdentityLease},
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

// "ADDR:PORT", "[IPv6]:PORT" or ":PORT" (the default address).
std::optional<HttpAddress> ParseHttpAddress(const std::string& text) {
    HttpAddress address;
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (!host.empty()) address.host = host;
    const std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    address.port = std::stoi(port);
    if (address.port > 65535) return std::nullopt;
    return address;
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
            case kHttp:
                options.http = optarg ? ParseHttpAddress(optarg) : HttpAddress{};
                if (!options.http) return Refuse(std::string("--http needs ADDR:PORT: ") + optarg);
                break;
            case kHttpToken: options.httpToken = optarg; break;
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
            case kSerial: options.serial = optarg; break;
            case kMac: {
                const std::optional<uint64_t> mac = Identity::ParseMac(optarg);
                if (!mac) return Refuse(std::string("--mac needs an address like 02:00:00:00:00:10, not ") + optarg);
                options.mac = Identity::MacText(*mac);
                break;
            }
            case kIdentity: options.identity = optarg; break;
            case kIdentityLease: {
                const std::optional<unsigned> devices = ParseCount(optarg);
                if (!devices) return Refuse(std::string("--identity-lease needs a whole number above 0: ") + optarg);
                options.identityLease = *devices;
                break;
            }
            case kHelp:
                help = true;
                std::fputs(kUsage, stdout);
                return std::nullopt;
            case kVersion:
                help = true;
                std::puts("tarn_station (tarn) " TARN_VERSION);
                return std::nullopt;
            default: return Refuse(std::string("unknown or incomplete option: ") + argv[optind - 1]);
        }
    }
    if (optind < argc) return Refuse(std::string("unexpected argument: ") + argv[optind]);
    if (options.pkg.empty() && !options.report) return Refuse("--pkg=FILE is required");
    const int devices = !!options.uid + !!options.serial + !!options.mac;
    if (!options.report && (!options.since.empty() || !options.until.empty() || devices > 0)) {
        return Refuse("--since, --until, --uid, --serial and --mac belong to --report");
    }
    if (devices > 1) return Refuse("give one of --uid, --serial and --mac");
    if (options.configDir.empty()) return Refuse("--config-dir needs a directory");
    if (!options.httpToken.empty() && !options.http) return Refuse("--http-token needs --http");
    if (options.http && options.httpToken.empty() && !IsLoopback(options.http->host)) {
        return Refuse("--http on " + options.http->host + " is reachable from other machines: give --http-token=FILE");
    }
    return options;
}

bool IsLoopback(const std::string& host) {
    if (host == "localhost") return true;
    // Every numeric form the resolver takes ("127.1" and "0x7f.1" among
    // them), and nothing it would have to look up.
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
    bool loopback = true;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            loopback = loopback && (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
        } else {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            loopback = loopback && entry->ai_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
        }
    }
    ::freeaddrinfo(found);
    return loopback;
}

}  // namespace Station
