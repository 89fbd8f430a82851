// Running the project's programs from tests: exit status and standard output.
#pragma once

#include <string>

namespace PackageTest {

struct RunResult {
    int status = -1;
    std::string output;
};

// Runs a shell command line and collects its standard output.
RunResult Run(const std::string& command);

// A path quoted for the shell.
std::string Quote(const std::string& text);

}  // namespace PackageTest
