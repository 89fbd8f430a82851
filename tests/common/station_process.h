// SPDX-License-Identifier: Apache-2.0
// tarn_station as a child process for tests: its standard output read line
// by line (JSON events), its standard error kept in a file.
#pragma once

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/file_contents.h"

namespace StationHarness {

namespace fs = std::filesystem;

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Limits for a failing test, not measured times.
inline constexpr int kEventLimitMs = 60000;
inline constexpr int kExitLimitMs = 120000;

inline std::string Member(const cJSON* event, const char* name) {
    const cJSON* item = cJSON_GetObjectItem(event, name);
    if (cJSON_IsString(item)) return item->valuestring;
    if (cJSON_IsNumber(item)) return std::to_string(item->valueint);
    if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? "true" : "false";
    return "";
}

// tarn_station as a child process: its standard output read line by line
// from a pipe or a terminal, its standard error kept in a file.
class StationProcess {
public:
    // inChild runs in the child just before the program starts.
    StationProcess(const fs::path& dir, std::vector<std::string> args, bool terminal = false,
                   const std::function<void()>& inChild = nullptr)
        : _errFile(dir / "station_stderr.txt") {
        args.insert(args.begin(), TARN_BIN_DIR "/tarn_station");
        int write_end = -1;
        if (terminal) {
            winsize size{};
            size.ws_col = 160;
            size.ws_row = 40;
            if (::openpty(&_out, &write_end, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
        } else {
            int ends[2];
            if (::pipe(ends) != 0) throw std::runtime_error("pipe");
            _out = ends[0];
            write_end = ends[1];
        }
        _pid = ::fork();
        if (_pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            ::dup2(write_end, STDOUT_FILENO);
            if (terminal) {
                ::dup2(write_end, STDERR_FILENO);
            } else {
                const int err = ::open(_errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(err, STDERR_FILENO);
            }
            if (inChild) inChild();
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(write_end);
    }
    ~StationProcess() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
        ::close(_out);
    }

    // The next line of output; empty when the output ended or the limit passed.
    std::string NextLine(int limitMs = kEventLimitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            const size_t newline = _pending.find('\n');
            if (newline != std::string::npos) {
                std::string line = _pending.substr(0, newline);
                _pending.erase(0, newline + 1);
                _lines.push_back(line);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd pfd{_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return "";
            char buffer[4096];
            const ssize_t n = ::read(_out, buffer, sizeof buffer);
            if (n <= 0) return "";
            _pending.append(buffer, static_cast<size_t>(n));
        }
    }

    // Reads JSON events until one of kind on port (any port when empty) comes.
    JsonPtr WaitEvent(const std::string& kind, const std::string& port = "") {
        for (std::string line = NextLine(); !line.empty(); line = NextLine()) {
            JsonPtr event(cJSON_Parse(line.c_str()), cJSON_Delete);
            if (!event) ADD_FAILURE() << "not a JSON object: " << line;
            if (Member(event.get(), "event") == kind && (port.empty() || Member(event.get(), "port") == port)) {
                return event;
            }
        }
        ADD_FAILURE() << "no " << kind << " event for " << port << "; stderr:\n" << Err();
        return JsonPtr(nullptr, cJSON_Delete);
    }

    // Reads the rest of the output, then waits for the exit; its status, -1 when it did not end.
    int WaitExit() {
        while (!NextLine(kExitLimitMs).empty()) {
        }
        int status = 0;
        if (::waitpid(_pid, &status, 0) != _pid) return -1;
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void Signal(int number) const { ::kill(_pid, number); }
    pid_t Pid() const { return _pid; }
    const std::vector<std::string>& Lines() const { return _lines; }
    std::string Output() const {
        std::string all;
        for (const std::string& line : _lines) all += line + "\n";
        return all + _pending;
    }
    std::string Err() const { return TestSupport::ReadFile(_errFile); }

private:
    fs::path _errFile;
    pid_t _pid = -1;
    int _out = -1;
    std::string _pending;
    std::vector<std::string> _lines;
};

}  // namespace StationHarness
