// SPDX-License-Identifier: Apache-2.0
// UID log fields, job id and host name.
#include "job_facts.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "iso_time.h"
#include "records_platform.h"
#include "support/hex_text.h"
#include "support/path_text.h"

namespace Records {
namespace {

// Builds the record of an ended job from the facts shared by the run, the outcome of the burn and
// the station's UID log. EndedJob fills the record in one pass: a random id, the run's fields,
// then times derived from the end and the duration. The calibration fields come last, because
// TakeCalibrationFields compares the log's last row with the UID already in the record.
std::vector<std::string> SplitCsv(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    return fields;
}

}  // namespace

std::string PackageName(const std::string& path) {
    return Support::Utf8FromPath(Support::PathFromText(path).filename());
}

std::string NewJobId() {
    unsigned char bytes[16];
    if (!RandomBytes(bytes, sizeof bytes)) throw std::runtime_error("no random source for a job id");
    return Support::HexText(bytes, sizeof bytes);
}

void TakeCalibrationFields(const std::string& uid_log, JobRecord& record) {
    // Without this, a row whose first field is empty would match a job that never learned its UID.
    if (record.uid.empty()) return;
    std::ifstream in(uid_log, std::ios::binary);
    std::string line, last;
    while (std::getline(in, line)) {
        // Binary mode keeps the CR of a CRLF row; left in place, a blank line would count as the
        // last row.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) last = line;
    }
    // UID,DATETIME,PARTCHANGE,BACKUPFILE,WRITEBACKCALI,RESULT
    const std::vector<std::string> fields = SplitCsv(last);
    // A missing or empty log leaves no fields at all, so this one check covers it too.
    if (fields.size() != 6 || fields[0] != record.uid) return;
    record.partChange = fields[2];
    record.backupFile = fields[3];
    record.writeBackCali = fields[4];
}

JobRecord EndedJob(const RunFacts& run, unsigned port, const std::string& uid, uint32_t code, const std::string& text,
                   std::chrono::system_clock::time_point ended, double seconds, const std::string& uid_log) {
    JobRecord record;
    record.jobId = NewJobId();
    record.station = run.station;
    record.port = port;
    record.uid = uid;
    record.package = run.package;
    record.project = run.project;
    record.packageSha256 = run.packageSha256;
    record.signer = run.signer;
    record.resultCode = code;
    record.resultText = code == 0 ? "" : text;
    // IsoTime takes the clock's own duration, not a double. A job of 12.5 seconds that ended at
    // 09:15:02.137 started at 09:14:49.637.
    const auto took = std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
    record.startedAt = IsoTime(ended - took);
    record.endedAt = IsoTime(ended);
    record.seconds = seconds;
    TakeCalibrationFields(uid_log, record);
    return record;
}

}  // namespace Records
