// SPDX-License-Identifier: Apache-2.0
// The outbox, its sender, and what the operator is told about the server.
#include "line_sink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "job_rows.h"
#include "record_db.h"
#include "schema.h"
#include "server_target.h"

namespace Records {
namespace {

// Rows sent per outbox read; they leave the outbox together.
constexpr int kBatch = 200;
// While rows wait and the server is away, it is tried again this often.
constexpr auto kRetryGap = std::chrono::seconds(2);
// A stop gives the server this long to take what waits (the last try
// included); what it has not taken stays in the outbox.
constexpr auto kStopBudget = std::chrono::milliseconds(800);

// One sender per outbox at a time, across processes: rows leave in order.
class SendLock {
public:
    explicit SendLock(const std::string& outbox) {
        _fd = ::open((outbox + ".send-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        _held = _fd >= 0 && ::flock(_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~SendLock() {
        if (_fd >= 0) ::close(_fd);
    }
    bool Held() const { return _held; }

private:
    int _fd = -1;
    bool _held = false;
};

}  // namespace

LineSink::LineSink(std::string target, std::string outbox) : _target(std::move(target)), _outbox(std::move(outbox)) {}

LineSink::~LineSink() {
    if (_sender.joinable()) {
        _giveUp.At(GiveUp::Clock::now() + kStopBudget);
        {
            std::lock_guard<std::mutex> lock(_lock);
            _stopping = true;
        }
        _wake.notify_all();
        _sender.join();
    }
}

std::string LineSink::Where() const { return MaskedTarget(_target) + " (outbox " + _outbox.Where() + ")"; }

bool LineSink::Write(const JobRecord& record, std::string& error) {
    if (!_outbox.Write(record, error)) return false;
    {
        std::lock_guard<std::mutex> lock(_lock);
        _pending = true;
    }
    _wake.notify_all();
    return true;
}

void LineSink::Flush() {
    if (!_sender.joinable()) static_cast<void>(Drain());
}

std::vector<std::string> LineSink::TakeNotices() {
    std::lock_guard<std::mutex> lock(_lock);
    return std::move(_notices);
}

void LineSink::Notice(const std::string& line) {
    std::lock_guard<std::mutex> lock(_lock);
    _notices.push_back(line);
}

void LineSink::StartSending() {
    _pending = true;  // whatever an earlier run left in the outbox
    _sender = std::thread(&LineSink::SendLoop, this);
}

void LineSink::SendLoop() {
    std::unique_lock<std::mutex> lock(_lock);
    while (!_stopping) {
        if (_pending) {
            _pending = false;
            lock.unlock();
            const bool sent = Drain();
            lock.lock();
            if (!sent) _pending = true;
        }
        _wake.wait_for(lock, kRetryGap, [this] { return _stopping || (_pending && !_away); });
    }
    lock.unlock();
    if (!_giveUp.Passed()) static_cast<void>(Drain());  // a last try before the process ends
}

bool LineSink::Drain() {
    SendLock send_lock(_outbox.Where());
    if (!send_lock.Held()) return true;  // another process is sending this outbox
    std::string error;
    std::unique_ptr<RecordDb> outbox = OpenSqlite(_outbox.Where(), error);
    if (outbox && !EnsureSchema(*outbox, error)) outbox.reset();
    if (!outbox) {
        Notice("the outbox " + _outbox.Where() + " cannot be read: " + error);
        return false;
    }
    if (!_server) {
        _server = OpenPostgres(_target, error, &_giveUp);
        if (_server && !EnsureSchema(*_server, error)) _server.reset();
    }
    size_t sent = 0;
    bool more = _server != nullptr;
    while (more) {
        std::vector<JobRecord> batch;
        std::string last_id;
        if (!outbox->Run(std::string("SELECT ") + kJobColumns + " FROM jobs ORDER BY id LIMIT " + std::to_string(kBatch),
                         {},
                         [&](const RowView& row) {
                             batch.push_back(RecordFromRow(row));
                             last_id = row.String(16);
                         },
                         error)) {
            Notice("the outbox " + _outbox.Where() + " cannot be read: " + error);
            return false;
        }
        for (const JobRecord& record : batch) {
            if (!WriteJob(*_server, record, error)) {
                _server.reset();  // a fresh connection next time
                break;
            }
            ++sent;
        }
        if (!_server) break;
        // The batch is on the server: it leaves the outbox in one step.
        if (!batch.empty() && !outbox->Run("DELETE FROM jobs WHERE id <= $1", {last_id}, error)) {
            Notice("the outbox " + _outbox.Where() + " cannot be emptied: " + error);
            return false;
        }
        more = batch.size() == static_cast<size_t>(kBatch);
    }
    if (!_server) {
        long waiting = 0;
        std::string ignored;
        static_cast<void>(outbox->Run("SELECT COUNT(*) FROM jobs", {},
                                      [&](const RowView& row) { waiting = static_cast<long>(row.Number(0)); }, ignored));
        if (!_away) {
            Notice("line database " + MaskedTarget(_target) + " cannot be reached: " + error + "; " +
                   std::to_string(waiting) + " record(s) wait in " + _outbox.Where() + " and are sent when it is back");
        }
        _away = true;
        return false;
    }
    if (_away) {
        Notice("line database " + MaskedTarget(_target) + " is back: " + std::to_string(sent) +
               " waiting record(s) sent");
    }
    _away = false;
    return true;
}

std::unique_ptr<RecordSink> MakeLineSink(const std::string& target, const std::string& outbox) {
    return std::make_unique<LineSink>(target, outbox);
}

std::unique_ptr<RecordDb> OpenLineDatabase(const std::string& target, std::string& error) {
    return WithSchema(OpenPostgres(target, error), MaskedTarget(target), error);
}

}  // namespace Records
