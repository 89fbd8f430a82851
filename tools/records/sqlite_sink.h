// Records into one SQLite file, opened afresh for every job, so a file
// that was moved, replaced or made read-only is noticed at the next job.
#pragma once

#include "record_sink.h"

namespace Records {

class SqliteSink : public RecordSink {
public:
    explicit SqliteSink(std::string path) : _path(std::move(path)) {}
    bool Ready(std::string& error) override;
    bool Write(const JobRecord& record, std::string& error) override;
    std::string Where() const override { return _path; }

private:
    std::string _path;
};

}  // namespace Records
