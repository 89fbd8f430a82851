// SPDX-License-Identifier: Apache-2.0
// Line mode: job records go to a PostgreSQL server that every station of a
// line shares. Each record is first written into a local SQLite outbox
// (that write is what decides whether a device may be burned); a sender
// moves the outbox to the server in order, and the server's unique job id
// makes a row that is sent twice (a crash between send and delete) harmless.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "record_db.h"
#include "sqlite_sink.h"

namespace Records {

class LineSink : public RecordSink {
public:
    LineSink(std::string target, std::string outbox);
    ~LineSink() override;

    bool Ready(std::string& error) override { return _outbox.Ready(error); }
    bool Write(const JobRecord& record, std::string& error) override;
    void Flush() override;
    std::vector<std::string> TakeNotices() override;
    std::string Where() const override;
    void StartSending() override;

private:
    // Sends what waits; false when the server could not take it.
    bool Drain();
    void Notice(const std::string& line);
    void SendLoop();

    std::string _target;
    SqliteSink _outbox;
    std::unique_ptr<RecordDb> _server;  // the sender's connection
    GiveUp _giveUp;                     // when its waits end: set by the stop
    bool _away = false;                      // the last attempt failed

    std::mutex _lock;  // guards what follows
    std::condition_variable _wake;
    std::vector<std::string> _notices;
    bool _pending = false;
    bool _stopping = false;
    std::thread _sender;
};

}  // namespace Records
