// SPDX-License-Identifier: Apache-2.0
// RecordDb on a PostgreSQL connection (libpq). Parameters travel apart from
// the statement text; the server infers their types from the columns. The
// connection is non-blocking and every wait for the server is a poll of our
// own, so that a server that accepts and never answers holds up no stop.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "record_db.h"
#include "server_target.h"

namespace Records {
namespace {

// A server that does not answer is given this long (seconds) unless the
// connection string says otherwise.
constexpr const char* kConnectTimeout = "5";
// How often a wait looks at its give-up time.
constexpr int kGiveUpCheckMs = 20;

using Clock = std::chrono::steady_clock;

class PostgresRow : public RowView {
public:
    PostgresRow(const PGresult* result, int row) : _result(result), _row(row) {}
    const char* Text(int column) const override {
        return PQgetisnull(_result, _row, column) ? nullptr : PQgetvalue(_result, _row, column);
    }

private:
    const PGresult* _result;
    int _row;
};

// libpq's messages run over several lines; the operator gets one.
std::string Trimmed(const std::string& text) {
    std::string line;
    for (char c : text) {
        const bool blank = c == '\n' || c == '\t' || c == ' ';
        if (!blank) {
            line += c;
        } else if (!line.empty() && line.back() != ' ') {
            line += ' ';
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

void IgnoreNotice(void*, const char*) {}

constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// Waits until the connection's socket is readable (or writable), until
// deadline, or until giveUp has passed; false with the reason in error.
bool WaitForServer(PGconn* connection, bool write, Clock::time_point deadline, const GiveUp* giveUp,
                   std::string& error) {
    for (;;) {
        if (giveUp && giveUp->Passed()) {
            error = "the station stopped before the server answered";
            return false;
        }
        int slice = giveUp ? kGiveUpCheckMs : -1;
        if (deadline != kNoDeadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                error = "the server did not answer in time";
                return false;
            }
            slice = slice < 0 ? static_cast<int>(left) : std::min<int>(slice, static_cast<int>(left));
        }
        pollfd socket{PQsocket(connection), static_cast<short>(write ? POLLOUT : POLLIN), 0};
        if (socket.fd < 0) {
            error = "the server connection was lost";
            return false;
        }
        const int ready = ::poll(&socket, 1, slice);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) {
            error = std::strerror(errno);
            return false;
        }
    }
}

// When connecting gives up: after the connection's own connect_timeout (ours
// unless the string has one), as libpq counts it: never for 0, at least 2 s.
Clock::time_point ConnectDeadline(PGconn* connection) {
    Clock::time_point deadline = kNoDeadline;
    PQconninfoOption* options = PQconninfo(connection);
    for (const PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (std::strcmp(option->keyword, "connect_timeout") != 0 || !option->val) continue;
        const long seconds = std::strtol(option->val, nullptr, 10);
        if (seconds > 0) deadline = Clock::now() + std::chrono::seconds(std::max(seconds, 2L));
    }
    PQconninfoFree(options);
    return deadline;
}

class PostgresDb : public RecordDb {
public:
    PostgresDb(PGconn* connection, std::string target, const GiveUp* giveUp)
        : _connection(connection), _target(std::move(target)), _giveUp(giveUp) {}
    ~PostgresDb() override { PQfinish(_connection); }
    Kind Dialect() const override { return Kind::kPostgres; }

    bool Run(const std::string& sql, const std::vector<Param>& params, const RowFn& onRow,
             std::string& error) override {
        std::vector<const char*> values;
        for (const Param& param : params) values.push_back(param ? param->c_str() : nullptr);
        if (!PQsendQueryParams(_connection, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0) ||
            !AwaitResult(error)) {
            if (error.empty()) error = ConnectionError();
            return false;
        }
        // One statement gives one result; the rest (none, or an error after
        // it) is read so that the connection is ready for the next.
        PGresult* result = PQgetResult(_connection);
        while (PGresult* more = PQgetResult(_connection)) {
            if (PQresultStatus(more) == PGRES_FATAL_ERROR && PQresultStatus(result) != PGRES_FATAL_ERROR) {
                std::swap(result, more);
            }
            PQclear(more);
        }
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            error = WithoutPassword(Trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(_connection)),
                                    _target);
            if (error.empty()) error = "the server connection was lost";
            PQclear(result);
            return false;
        }
        const int rows = PQntuples(result);
        for (int row = 0; onRow && row < rows; ++row) onRow(PostgresRow(result, row));
        PQclear(result);
        return true;
    }

private:
    std::string ConnectionError() const {
        std::string error = WithoutPassword(Trimmed(PQerrorMessage(_connection)), _target);
        return error.empty() ? "the server connection was lost" : error;
    }

    // Sends what is queued and reads until the statement's results are in.
    bool AwaitResult(std::string& error) {
        for (;;) {
            const int flushed = PQflush(_connection);
            if (flushed < 0) return false;
            if (flushed == 0) break;
            if (!WaitForServer(_connection, true, kNoDeadline, _giveUp, error)) return false;
            if (!PQconsumeInput(_connection)) return false;
        }
        while (PQisBusy(_connection)) {
            if (!WaitForServer(_connection, false, kNoDeadline, _giveUp, error)) return false;
            if (!PQconsumeInput(_connection)) return false;
        }
        return true;
    }

    PGconn* _connection;
    std::string _target;
    const GiveUp* _giveUp;
};

// Drives a started connection to its end, within its connect_timeout and
// giveUp; false with the reason in error.
bool Connect(PGconn* connection, const GiveUp* giveUp, std::string& error) {
    const Clock::time_point deadline = ConnectDeadline(connection);
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) return false;
        if (!WaitForServer(connection, state == PGRES_POLLING_WRITING, deadline, giveUp, error)) return false;
        state = PQconnectPoll(connection);
    }
    return true;
}

}  // namespace

std::unique_ptr<RecordDb> OpenPostgres(const std::string& target, std::string& error, const GiveUp* giveUp) {
    // The connection string is expanded in place of dbname; a connect_timeout
    // of its own comes later and wins over ours.
    const char* const keywords[] = {"connect_timeout", "dbname", nullptr};
    const char* const values[] = {kConnectTimeout, target.c_str(), nullptr};
    PGconn* connection = PQconnectStartParams(keywords, values, 1);
    std::string waited;
    if (!connection || PQstatus(connection) == CONNECTION_BAD || !Connect(connection, giveUp, waited) ||
        PQsetnonblocking(connection, 1) != 0) {
        const std::string reason = connection ? PQerrorMessage(connection) : "out of memory";
        error = WithoutPassword(Trimmed(waited.empty() ? reason : waited), target);
        PQfinish(connection);
        return nullptr;
    }
    PQsetNoticeProcessor(connection, IgnoreNotice, nullptr);
    return std::make_unique<PostgresDb>(connection, target, giveUp);
}

}  // namespace Records
