// SPDX-License-Identifier: Apache-2.0
// Where a front end's job records go: an SQLite file, or in line mode a
// PostgreSQL server behind a local outbox. Used from one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "job_record.h"
#include "record_db.h"

namespace Records {

class RecordSink {
public:
    virtual ~RecordSink() = default;
    // Whether a record could be written now: the store opens, its tables
    // are current, and a write goes through. False with the reason.
    [[nodiscard]] virtual bool Ready(std::string& error) = 0;
    // Writes one job so that it survives the process (in line mode: into
    // the outbox). False with the reason: the job has no record yet.
    [[nodiscard]] virtual bool Write(const JobRecord& record, std::string& error) = 0;
    // Line mode: tries once to send what waits (a server that does not
    // answer is given a few seconds).
    virtual void Flush() {}
    // Line mode: from now on a thread of the sink's own sends whatever waits.
    virtual void StartSending() {}
    // What happened on the way to the server since the last call, as
    // lines for the operator (never with a password).
    virtual std::vector<std::string> TakeNotices() { return {}; }
    // Where the records go, fit to be shown.
    virtual std::string Where() const = 0;
};

// target: a file path, or postgresql://... (postgres://... too) for line
// mode, whose rows wait in the SQLite file outbox while the server is away.
// Nothing is opened yet; call Ready.
std::unique_ptr<RecordSink> MakeRecordSink(const std::string& target, const std::string& outbox);

bool IsServerTarget(const std::string& target);

// A records store to read from (the report) or to take identities from:
// the file, or the server, with its tables current.
std::unique_ptr<RecordDb> OpenForReading(const std::string& target, std::string& error);

// Line mode's two ends, for the two above (line_sink.cpp; the Windows
// build has no PostgreSQL client and refuses a server target instead).
std::unique_ptr<RecordSink> MakeLineSink(const std::string& target, const std::string& outbox);
std::unique_ptr<RecordDb> OpenLineDatabase(const std::string& target, std::string& error);

}  // namespace Records
