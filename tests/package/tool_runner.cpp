// popen-based runner for the tool and console tests.
#include "tool_runner.h"

#include <sys/wait.h>

#include <cstdio>

namespace PackageTest {

RunResult Run(const std::string& command) {
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, got);
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, the same value as when popen
    // itself fails.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    // A quote cannot be escaped inside single quotes, so they are closed and reopened around it:
    // it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace PackageTest
