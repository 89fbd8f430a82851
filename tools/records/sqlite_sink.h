// SPDX-License-Identifier: Apache-2.0
// Records into one SQLite file. The connection stays open between jobs; it
// is opened afresh when the path no longer names the file it has open (the
// file was moved, replaced or deleted), and after any failed write.
#pragma once

#include <sys/types.h>

#include "record_db.h"
#include "record_sink.h"

namespace Records {

class SqliteSink : public RecordSink {
public:
    explicit SqliteSink(std::string path) : _path(std::move(path)) {}
    bool Ready(std::string& error) override;
    bool Write(const JobRecord& record, std::string& error) override;
    std::string Where() const override { return _path; }

private:
    // The open connection to the file at the path; null with the reason.
    RecordDb* Current(std::string& error);

    std::string _path;
    std::unique_ptr<RecordDb> _db;
    dev_t _device = 0;
    ino_t _inode = 0;
};

}  // namespace Records
