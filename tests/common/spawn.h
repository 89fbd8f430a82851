// SPDX-License-Identifier: Apache-2.0
// Runs a program as a child process and collects what it printed and how it
// ended, for tests that must see a whole process (exit status, signals).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "common/file_contents.h"

extern char** environ;

namespace TestSupport {

struct ProcessResult {
    int status = -1;  // as waitpid reports it
    std::string out;
    std::string err;

    bool Exited() const { return WIFEXITED(status); }
    int ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    int Signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
};

// A program started as a child process in the directory `cwd` (args[0] is
// what the child sees as argv[0]); its standard output and error go to
// scratch files there, one pair per child, so children may run side by side.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
        static std::atomic<unsigned> serial{0};
        const std::string tag = std::to_string(serial++);
        _outPath = cwd + "/.spawn_stdout" + tag;
        _errPath = cwd + "/.spawn_stderr" + tag;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, _outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, _errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            static_cast<void>(Finish());
        }
    }

    pid_t Pid() const { return _pid; }
    // What the child printed so far.
    std::string OutSoFar() const { return ReadFile(_outPath); }

    // Waits for the child's end and collects what it printed.
    ProcessResult Finish() {
        ProcessResult result;
        if (_pid > 0) waitpid(_pid, &result.status, 0);
        _pid = -1;
        result.out = ReadFile(_outPath);
        result.err = ReadFile(_errPath);
        std::remove(_outPath.c_str());
        std::remove(_errPath.c_str());
        return result;
    }

private:
    pid_t _pid = -1;
    std::string _outPath;
    std::string _errPath;
};

// Runs `program` to its end; see Child.
inline ProcessResult Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    return Child(program, args, cwd).Finish();
}

}  // namespace TestSupport
