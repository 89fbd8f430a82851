// SPDX-License-Identifier: Apache-2.0
// RecordDb on a PostgreSQL connection (libpq). Parameters travel apart from
// the statement text; the server infers their types from the columns.
#include <libpq-fe.h>

#include "record_db.h"
#include "server_target.h"

namespace Records {
namespace {

// A server that does not answer is given this long (seconds) unless the
// connection string says otherwise.
constexpr const char* kConnectTimeout = "5";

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

class PostgresDb : public RecordDb {
public:
    PostgresDb(PGconn* connection, std::string target) : _connection(connection), _target(std::move(target)) {}
    ~PostgresDb() override { PQfinish(_connection); }
    Kind Dialect() const override { return Kind::kPostgres; }

    bool Run(const std::string& sql, const std::vector<Param>& params, const RowFn& onRow,
             std::string& error) override {
        std::vector<const char*> values;
        for (const Param& param : params) values.push_back(param ? param->c_str() : nullptr);
        PGresult* result = PQexecParams(_connection, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                        values.data(), nullptr, nullptr, 0);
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
    PGconn* _connection;
    std::string _target;
};

}  // namespace

std::unique_ptr<RecordDb> OpenPostgres(const std::string& target, std::string& error) {
    // The connection string is expanded in place of dbname; a connect_timeout
    // of its own comes later and wins over ours.
    const char* const keywords[] = {"connect_timeout", "dbname", nullptr};
    const char* const values[] = {kConnectTimeout, target.c_str(), nullptr};
    PGconn* connection = PQconnectdbParams(keywords, values, 1);
    if (!connection || PQstatus(connection) != CONNECTION_OK) {
        error = WithoutPassword(Trimmed(connection ? PQerrorMessage(connection) : "out of memory"), target);
        PQfinish(connection);
        return nullptr;
    }
    PQsetNoticeProcessor(connection, IgnoreNotice, nullptr);
    return std::make_unique<PostgresDb>(connection, target);
}

}  // namespace Records
