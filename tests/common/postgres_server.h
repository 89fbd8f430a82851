// SPDX-License-Identifier: Apache-2.0
// A PostgreSQL 15 server of a test's own, from Debian's binaries: initdb
// into a fresh directory, a loopback port and a socket there, stopped and
// removed at the end. Run as root, the server runs as "nobody" (PostgreSQL
// refuses root). Never a system-wide service.
#pragma once

#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

class PostgresServer {
public:
    static constexpr const char* kBin = "/usr/lib/postgresql/15/bin";

    PostgresServer() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarn_pg_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
        _dir = pattern;
        if (::geteuid() == 0 && ::chown(_dir.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("chown");
        _port = FreePort();
        Run({std::string(kBin) + "/initdb", "-D", Data(), "-U", "postgres", "--auth-local=trust",
             "--auth-host=scram-sha-256", "-E", "UTF8", "--no-sync"});
        Start();
        Admin("CREATE ROLE tarn LOGIN PASSWORD '" + std::string(kPassword) + "'");
        Admin("CREATE DATABASE records OWNER tarn");
    }
    ~PostgresServer() {
        Stop();
        std::error_code ignored;
        std::filesystem::remove_all(_dir, ignored);
    }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    static constexpr const char* kPassword = "line-s3cret";

    // The line's connection string for the "tarn" role.
    std::string Url(const std::string& password = kPassword) const {
        return "postgresql://tarn:" + password + "@127.0.0.1:" + std::to_string(_port) + "/records";
    }

    // Removes every table of the records from the line's database, so that
    // the next station starts on an empty one.
    void DropRecords() const {
        Admin(
            "DROP TABLE IF EXISTS jobs, records_meta, identity_values, identity_leases, identity_void, identity_pools",
            "records");
    }

    // A superuser's connection string over the socket (for a second party
    // that must reach the server while the "tarn" role is shut out).
    std::string AdminUrl(const std::string& db = "records") const {
        return "postgresql://postgres@/" + db + "?host=" + _dir + "&port=" + std::to_string(_port);
    }

    void Start() {
        if (_running) return;
        Run({std::string(kBin) + "/pg_ctl", "-D", Data(), "-l", _dir + "/server.log", "-w", "-s", "-o",
             "-p " + std::to_string(_port) + " -k " + _dir + " -c listen_addresses=127.0.0.1 -c fsync=off", "start"});
        _running = true;
    }
    void Stop() {
        if (!_running) return;
        Run({std::string(kBin) + "/pg_ctl", "-D", Data(), "-w", "-s", "-m", "fast", "stop"});
        _running = false;
    }

    // Runs sql as the superuser over the socket; throws when it fails.
    void Admin(const std::string& sql, const std::string& db = "postgres") const {
        const std::string conninfo =
            "host=" + _dir + " port=" + std::to_string(_port) + " user=postgres dbname=" + db;
        PGconn* connection = PQconnectdb(conninfo.c_str());
        PGresult* result = PQexec(connection, sql.c_str());
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        const std::string error = PQerrorMessage(connection);
        PQclear(result);
        PQfinish(connection);
        if (!ok) throw std::runtime_error(sql + ": " + error);
    }

private:
    static constexpr uid_t kNobody = 65534;

    std::string Data() const { return _dir + "/data"; }

    static int FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no free loopback port");
        }
        ::close(fd);
        return ntohs(address.sin_port);
    }

    // Runs a server program to its end, as nobody when the test is root.
    void Run(std::vector<std::string> args) const {
        std::fflush(nullptr);  // the child would write the parent's buffers again
        const pid_t pid = ::fork();
        if (pid == 0) {
            const std::string log = _dir + "/tools.log";
            FILE* out = std::freopen(log.c_str(), "a", stdout);
            if (out) ::dup2(::fileno(out), STDERR_FILENO);
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
                ::_exit(126);
            }
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error(args[0] + " failed (status " + std::to_string(status) + "), see " + _dir +
                                     "/tools.log");
        }
    }

    std::string _dir;
    int _port = 0;
    bool _running = false;
};

// The server every test of a binary shares: started on first use, stopped
// and removed when the binary ends.
inline PostgresServer& SharedServer() {
    static PostgresServer server;
    return server;
}

}  // namespace TestSupport
