// SPDX-License-Identifier: Apache-2.0
// The record file (or line database) of tarn_cmd, beside its settings.
#include "console_records.h"

#include <iostream>

#include "support/path_text.h"

// Builds the record of a console job and hands it to a sink made from the --records= text, with an
// outbox file in the program's directory. Without that option no sink exists, so Ready succeeds
// and Write does nothing. Loaded has to run before Write, because a record starts from the run
// facts it stores. The options are held by reference and must outlive this object.
ConsoleRecords::ConsoleRecords(const CmdOptions& options)
    : _options(options), _programDir(Support::TextFromPath(Support::PathFromText(options.exePath).parent_path())) {
    // A bare program name has no parent path; without "." the outbox would be
    // "/records_outbox.db", in the root directory.
    if (_programDir.empty()) _programDir = ".";
    if (options.records.empty()) return;
    _sink = Records::MakeRecordSink(options.records, _programDir + "/records_outbox.db");
}

ConsoleRecords::~ConsoleRecords() {
    if (!_sink) return;
    // Flushed before the notices are taken, so that those the flush raises are printed too.
    _sink->Flush();
    for (const std::string& notice : _sink->TakeNotices()) std::cout << "[RECORDS] " << notice << std::endl;
}

bool ConsoleRecords::Ready() {
    std::string error;
    if (!_sink || _sink->Ready(error)) return true;
    std::cout << "[RECORDS] cannot be written, no device is burned: " << error << std::endl;
    _failed = true;
    return false;
}

void ConsoleRecords::Loaded(const std::string& project, const std::string& sha256, const std::string& signer) {
    _run.station = _options.station.empty() ? Records::HostName() : _options.station;
    _run.package = Records::PackageName(_options.pkgPath);
    _run.project = project;
    _run.packageSha256 = sha256;
    _run.signer = signer;
}

void ConsoleRecords::Write(const ConsoleJob& job) {
    if (!_sink) return;
    std::string error;
    const unsigned port = static_cast<unsigned>(_options.port);
    const std::string com = "COM" + std::to_string(port);
    // Port 7 gives COMS/COM_7/UID/COM7_UID.csv under the program's directory.
    const std::string uid_log = _programDir + "/COMS/COM_" + std::to_string(port) + "/UID/" + com + "_UID.csv";
    Records::JobRecord record =
        Records::EndedJob(_run, port, job.uid, job.code, job.text, job.ended, job.seconds, uid_log);
    record.verified = job.verified;
    record.errorText = job.errorText;
    record.serial = job.serial;
    record.macs = job.macs;
    if (!_sink->Write(record, error)) {
        std::cout << "[RECORDS] the record of this job could not be written: " << error << std::endl;
        // Remembered rather than thrown: main asks Failed() when it picks the exit code.
        _failed = true;
        return;
    }
    std::cout << "[RECORDS] job " << record.jobId << " written to " << _sink->Where() << std::endl;
}
