// SPDX-License-Identifier: Apache-2.0
// The three forms of the report. Texts from the records (UIDs come from the
// devices) are made safe for a terminal in the table and quoted in CSV.
#include "report_output.h"

#include <cjson/cJSON.h>

#include <memory>

#include "json_text.h"
#include "station_event.h"

namespace Station {
namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Rounds to a fixed number of decimals: Fixed(0.98766, 4) gives "0.9877". A text over 63
// characters would be cut by snprintf, not overrun the buffer.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Takes a fraction, not a percentage: 0.985 becomes "98.5%". The table alone uses this; CSV and
// JSON carry the fraction itself.
std::string Percent(double share) { return Fixed(share * 100.0, 1) + "%"; }

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b". Other fields, empty ones included, pass unchanged.
std::string Csv(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A comma is placed when the line already has text, so the first field must not be empty. Callers
// put a group name, a column name or a job's start time there.
void CsvLine(std::FILE* out, const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields) line += (line.empty() ? "" : ",") + Csv(field);
    std::fprintf(out, "%s\n", line.c_str());
}

// The order must match the CSV header from jobs to p95_seconds, as PrintCsv places these eight
// values by position alone.
std::vector<std::string> FigureFields(const Records::Figures& f) {
    return {std::to_string(f.jobs),        std::to_string(f.devices),   std::to_string(f.passed),
            std::to_string(f.failed),      Fixed(f.firstPassYield, 4),  Fixed(f.unitsPerHour, 1),
            Fixed(f.medianSeconds, 3),     Fixed(f.p95Seconds, 3)};
}

// Prints the filter, the figures by group, the failures by cause and, when there are any, the
// identity pools. Column widths pad but do not cut, so an overlong name pushes its row to the
// right instead of losing characters.
void PrintTable(std::FILE* out, const Records::Report& report) {
    const Records::ReportFilter& filter = report.filter;
    // Empty bounds mean no limit and are put into words. The joined station text is a temporary
    // that lives until fprintf returns, so its c_str() may be passed here but not stored first.
    std::fprintf(out, "Jobs started %s to %s%s\n\n", filter.since.empty() ? "any time" : filter.since.c_str(),
                 filter.until.empty() ? "now" : filter.until.c_str(),
                 filter.station.empty() ? "" : (", station " + Printable(filter.station)).c_str());
    std::fprintf(out, "%-26s %8s %8s %8s %8s %10s %9s %9s %9s %13s\n", "", "JOBS", "DEVICES", "PASSED", "FAILED",
                 "1ST PASS", "UNITS/H", "MEDIAN S", "P95 S", "READ BACK");
    // One row of figures, shared by the total and each group so that all line up with the header
    // above. The last column sets verified passes against all passes, such as "18 of 20".
    auto line = [&](const std::string& label, const Records::Figures& f) {
        const std::string read_back = std::to_string(f.verifiedPasses) + " of " + std::to_string(f.passes);
        std::fprintf(out, "%-26s %8ld %8ld %8ld %8ld %10s %9.1f %9.3f %9.3f %13s\n", Printable(label).c_str(), f.jobs,
                     f.devices, f.passed, f.failed, Percent(f.firstPassYield).c_str(), f.unitsPerHour,
                     f.medianSeconds, f.p95Seconds, read_back.c_str());
    };
    line("all", report.all);
    for (const Records::Figures& f : report.stations) line("station " + f.name, f);
    for (const Records::Figures& f : report.packages) line("package " + f.name, f);
    for (const Records::Figures& f : report.signers) line("signer " + f.name, f);
    std::fprintf(out, "\nFailures by cause\n%8s  %5s  %s\n", "JOBS", "CODE", "TEXT");
    // The word is right-aligned to the width of the JOBS column, so it stands where a count would.
    if (report.causes.empty()) std::fprintf(out, "%8s\n", "none");
    for (const Records::Cause& cause : report.causes) {
        std::fprintf(out, "%8ld  %5u  %s\n", cause.jobs, cause.code, Printable(cause.text).c_str());
    }
    // Leaves the function, not just the section: a section added below would vanish for reports
    // without pools.
    if (report.pools.empty()) return;
    std::fprintf(out, "\nIdentity pools (whole pools, any time; in devices)\n%-20s %-5s %10s %10s %10s %14s\n", "POOL",
                 "KIND", "GIVEN", "LEASED", "VOID", "LEFT");
    for (const Records::PoolUse& pool : report.pools) {
        // The casts make the arguments match %llu whatever integer type the fields have; printf
        // cannot convert them itself.
        std::fprintf(out, "%-20s %-5s %10llu %10llu %10llu %14llu\n", Printable(pool.name).c_str(),
                     Printable(pool.kind).c_str(), static_cast<unsigned long long>(pool.given),
                     static_cast<unsigned long long>(pool.leased), static_cast<unsigned long long>(pool.voided),
                     static_cast<unsigned long long>(pool.left));
    }
}

// Figures, causes and pools share one header of 18 columns, and each kind of row leaves the
// columns it has no value for empty. A new column therefore needs a place in the header and in all
// three row shapes.
void PrintCsv(std::FILE* out, const Records::Report& report) {
    // The read-back, pool and void figures came later: earlier columns keep their places.
    CsvLine(out, {"group", "name", "jobs", "devices", "passed", "failed", "first_pass_yield", "units_per_hour",
                  "median_seconds", "p95_seconds", "code", "text", "passes", "verified_passes", "given", "leased",
                  "left", "void"});
    auto figures = [&](const char* group, const Records::Figures& f) {
        std::vector<std::string> fields = {group, f.name};
        for (std::string& field : FigureFields(f)) fields.push_back(std::move(field));
        // Group, name and the eight figures fill ten columns; these eight complete the 18: code
        // and text empty, the two read-back counts, then the four pool columns empty.
        fields.insert(fields.end(), {"", "", std::to_string(f.passes), std::to_string(f.verifiedPasses), "", "", "", ""});
        CsvLine(out, fields);
    };
    figures("all", report.all);
    for (const Records::Figures& f : report.stations) figures("station", f);
    for (const Records::Figures& f : report.packages) figures("package", f);
    for (const Records::Figures& f : report.signers) figures("signer", f);
    for (const Records::Cause& cause : report.causes) {
        // A cause has no name, and its count goes into the jobs column; code and text follow in
        // columns 11 and 12.
        CsvLine(out, {"cause", "", std::to_string(cause.jobs), "", "", "", "", "", "", "", std::to_string(cause.code),
                      cause.text, "", "", "", "", "", ""});
    }
    for (const Records::PoolUse& pool : report.pools) {
        // The kind of a pool goes into the text column. Left comes before void here, as in the
        // header, while the table shows void first.
        CsvLine(out, {"pool", pool.name, "", "", "", "", "", "", "", "", "", pool.kind, "", "",
                      std::to_string(pool.given), std::to_string(pool.leased), std::to_string(pool.left),
                      std::to_string(pool.voided)});
    }
}

// Returns a new object that the caller must hand to a parent or delete. The rounding uses the same
// decimals as FigureFields, so JSON and CSV show the same precision.
cJSON* FiguresJson(const Records::Figures& f) {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "name", f.name.c_str());
    cJSON_AddNumberToObject(object, "jobs", f.jobs);
    cJSON_AddNumberToObject(object, "devices", f.devices);
    cJSON_AddNumberToObject(object, "passed", f.passed);
    cJSON_AddNumberToObject(object, "failed", f.failed);
    cJSON_AddNumberToObject(object, "first_pass_yield", Rounded(f.firstPassYield, 4));
    cJSON_AddNumberToObject(object, "units_per_hour", Rounded(f.unitsPerHour, 1));
    cJSON_AddNumberToObject(object, "median_seconds", Rounded(f.medianSeconds, 3));
    cJSON_AddNumberToObject(object, "p95_seconds", Rounded(f.p95Seconds, 3));
    cJSON_AddNumberToObject(object, "passes", f.passes);
    cJSON_AddNumberToObject(object, "verified_passes", f.verifiedPasses);
    return object;
}

void PrintJson(std::FILE* out, const cJSON* object) {
    std::fprintf(out, "%s\n", JsonText(object).c_str());
}

// Builds one tree owned by root, so deleting root frees every item added below. Empty filter
// values stay empty strings here, without the table's "any time" and "now".
void PrintReportJson(std::FILE* out, const Records::Report& report) {
    JsonPtr root(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(root.get(), "since", report.filter.since.c_str());
    cJSON_AddStringToObject(root.get(), "until", report.filter.until.c_str());
    cJSON_AddStringToObject(root.get(), "station", report.filter.station.c_str());
    cJSON_AddItemToObject(root.get(), "all", FiguresJson(report.all));
    // The returned pointer is borrowed: the array already belongs to root and must not be deleted
    // on its own.
    cJSON* stations = cJSON_AddArrayToObject(root.get(), "stations");
    for (const Records::Figures& f : report.stations) cJSON_AddItemToArray(stations, FiguresJson(f));
    cJSON* packages = cJSON_AddArrayToObject(root.get(), "packages");
    for (const Records::Figures& f : report.packages) cJSON_AddItemToArray(packages, FiguresJson(f));
    cJSON* signers = cJSON_AddArrayToObject(root.get(), "signers");
    for (const Records::Figures& f : report.signers) cJSON_AddItemToArray(signers, FiguresJson(f));
    cJSON* causes = cJSON_AddArrayToObject(root.get(), "causes");
    for (const Records::Cause& cause : report.causes) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddNumberToObject(item, "code", cause.code);
        cJSON_AddStringToObject(item, "text", cause.text.c_str());
        cJSON_AddNumberToObject(item, "jobs", cause.jobs);
        cJSON_AddItemToArray(causes, item);
    }
    cJSON* pools = cJSON_AddArrayToObject(root.get(), "pools");
    for (const Records::PoolUse& pool : report.pools) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "name", pool.name.c_str());
        cJSON_AddStringToObject(item, "kind", pool.kind.c_str());
        // cJSON keeps numbers as doubles, which hold whole numbers exactly up to 9007199254740992
        // (2^53). The first, last and step values appear in this form only.
        cJSON_AddNumberToObject(item, "first", static_cast<double>(pool.first));
        cJSON_AddNumberToObject(item, "last", static_cast<double>(pool.last));
        cJSON_AddNumberToObject(item, "step", static_cast<double>(pool.step));
        cJSON_AddNumberToObject(item, "given", static_cast<double>(pool.given));
        cJSON_AddNumberToObject(item, "leased", static_cast<double>(pool.leased));
        cJSON_AddNumberToObject(item, "void", static_cast<double>(pool.voided));
        cJSON_AddNumberToObject(item, "left", static_cast<double>(pool.left));
        cJSON_AddItemToArray(pools, item);
    }
    PrintJson(out, root.get());
}

// One job's fields by name, in the order of every form.
std::vector<std::pair<const char*, std::string>> JobFields(const Records::JobRecord& job) {
    // These names serve as CSV header and as JSON keys, so renaming one changes both. All values
    // are text, so JSON too carries the code as a string and verified as "1" or "0". An absent
    // optional becomes an empty string.
    return {{"started_at", job.startedAt},
            {"ended_at", job.endedAt},
            {"seconds", Fixed(job.seconds, 3)},
            {"station", job.station},
            {"port", ComName(job.port)},
            {"uid", job.uid},
            {"attempt", job.attempt ? std::to_string(*job.attempt) : ""},
            {"code", std::to_string(job.resultCode)},
            {"text", job.resultText},
            {"package", job.package},
            {"project", job.project},
            {"package_sha256", job.packageSha256},
            {"part_change", job.partChange.value_or("")},
            {"backup_file", job.backupFile.value_or("")},
            {"write_back_cali", job.writeBackCali.value_or("")},
            {"job_id", job.jobId},
            {"verified", job.verified ? "1" : "0"},
            {"signer", job.signer},
            {"serial", job.serial},
            {"macs", job.macs}};
}

}  // namespace

// Any format other than "csv" and "json" gives the table, so an unknown word is not reported here.
void PrintReport(std::FILE* out, const Records::Report& report, const std::string& format) {
    if (format == "csv") {
        PrintCsv(out, report);
    } else if (format == "json") {
        PrintReportJson(out, report);
    } else {
        PrintTable(out, report);
    }
}

// JSON and CSV write every field of JobFields, while the table picks its own columns and merges
// some. All three keep the jobs in the order given.
void PrintDeviceJobs(std::FILE* out, const std::vector<Records::JobRecord>& jobs, const std::string& format) {
    if (format == "json") {
        // With no jobs this still prints a valid, empty array.
        JsonPtr list(cJSON_CreateArray(), cJSON_Delete);
        for (const Records::JobRecord& job : jobs) {
            cJSON* item = cJSON_CreateObject();
            for (const auto& [name, value] : JobFields(job)) cJSON_AddStringToObject(item, name, value.c_str());
            cJSON_AddItemToArray(list.get(), item);
        }
        PrintJson(out, list.get());
        return;
    }
    if (format == "csv") {
        std::vector<std::string> header;
        // An empty record is enough, as only the names are used; the header thus appears even
        // without jobs. The record is gone once the loop starts, which does no harm because
        // JobFields returns strings of its own.
        for (const auto& field : JobFields(Records::JobRecord{})) header.push_back(field.first);
        CsvLine(out, header);
        for (const Records::JobRecord& job : jobs) {
            std::vector<std::string> values;
            for (const auto& field : JobFields(job)) values.push_back(field.second);
            CsvLine(out, values);
        }
        return;
    }
    std::fprintf(out, "%-24s %-12s %-7s %-7s %-5s %-8s %-18s %-20s %-12s %s\n", "STARTED", "STATION", "PORT",
                 "ATTEMPT", "CODE", "SECONDS", "TEXT", "PACKAGE", "CALIBRATION", "IDENTITY");
    for (const Records::JobRecord& job : jobs) {
        // Three values share the column, parted by slashes. A missing or empty one leaves its
        // place empty, so a part change "a" alone shows as "a//"; a job without a part change
        // shows "-".
        const std::string cali = job.partChange ? *job.partChange + "/" + job.backupFile.value_or("") + "/" +
                                                      job.writeBackCali.value_or("")
                                                : "-";
        // The space goes in only when both a serial and MACs are there; with neither, the column
        // shows "-".
        const std::string identity = job.serial.empty() && job.macs.empty()
                                         ? "-"
                                         : job.serial + (job.serial.empty() || job.macs.empty() ? "" : " ") + job.macs;
        // The result text is shown for a failed job only. A code of 0 gives "ok", or "ok verified"
        // when the job was verified.
        std::fprintf(out, "%-24s %-12s %-7s %-7s %-5u %-8.3f %-18s %-20s %-12s %s\n", job.startedAt.c_str(),
                     Printable(job.station).c_str(), ComName(job.port).c_str(),
                     job.attempt ? std::to_string(*job.attempt).c_str() : "-", job.resultCode, job.seconds,
                     job.resultCode != 0 ? Printable(job.resultText).c_str() : job.verified ? "ok verified" : "ok", Printable(job.package).c_str(),
                     Printable(cali).c_str(), Printable(identity).c_str());
    }
    // The table says so in words, below its header.
    if (jobs.empty()) std::fprintf(out, "no jobs of this device\n");
}

}  // namespace Station
