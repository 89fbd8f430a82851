// Runs a program as a child process and collects what it printed and how it
// ended, for tests that must see a whole process (exit status, signals).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs `program` with `args` (args[0] is what the child sees as argv[0]) in
// the directory `cwd`; standard output and error go to scratch files there.
inline ProcessResult Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    const std::string out_path = cwd + "/.spawn_stdout";
    const std::string err_path = cwd + "/.spawn_stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    ProcessResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        waitpid(pid, &result.status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return result;
}

}  // namespace TestSupport
