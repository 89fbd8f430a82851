// SPDX-License-Identifier: Apache-2.0
// Options are recognised anywhere inside an argument (x--port=5y is a port),
// tested in a fixed order, and one argument may carry several of them.
#include "cmd_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "console_interrupt.h"

namespace {

constexpr size_t kMaxParamLen = 260;  // arguments and paths must stay below this

const char* const kHelpLines[] = {
    "usage: tarn_cmd.exe --pkg = string  ... ",
    "options: ",
    "--pkg       package file",
    "--port      port number",
    "--build     Build New PKG",
    "--img       ImagePath",
    "--partid    Partition ID",
    "--newpkg    New PKG Path",
    "--dev       device typr",
    "--reboot    reset after download",
    "--version   get tool version",
    "--help      print help information",
    "--unusedpart   uncheck part when build pkg",
    "--dump      dump file",
    "--verify    read every partition back after writing it and compare",
    "--records   job records: SQLite file or postgresql://user:password@host/db",
    "--station   station name in the records (default: host name)",
    "--identity  identity layout of each device (default: identity.json beside the program)",
};

const char kVersion[] = "1.2.001";

// The text after the first occurrence of `option` in `arg`.
bool GetParamValue(const std::string& arg, const std::string& option, std::string& value) {
    if (arg.size() >= kMaxParamLen) {
        std::cout << arg << " parameter len too long : " << arg.size() << std::endl;
        return false;
    }
    std::string rest = arg.substr(arg.find(option) + option.size());
    if (rest.empty()) {
        std::cout << arg << " parameter no value! " << std::endl;
        return false;
    }
    value = rest;
    return true;
}

// Decimal text to a port number: leading blanks and a sign accepted, text
// after the digits ignored; no digits at all, or a number beyond 32 bits, fail.
bool ParsePort(const std::string& arg, const std::string& text, int32_t& port) {
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        std::cout << arg << " parameter is not a port number! " << std::endl;
        return false;
    }
    port = static_cast<int32_t>(value);
    return true;
}

bool Contains(const std::string& arg, const char* option) { return arg.find(option) != std::string::npos; }

}  // namespace

bool ParseCommandLine(int argc, char** argv, CmdOptions& options) {
    if (argc <= 1) {
        std::cout << " Command parameter too few: " << argc << std::endl;
        return false;
    }
    const std::string argv0 = argv[0];
    if (argv0.empty() || argv0.size() >= kMaxParamLen) {
        std::cout << " Exe dir length is too long: " << argv0.size() << std::endl;
        return false;
    }
    options.exePath = ProgramPath(argv0);

    struct ValueOption {
        const char* text;
        std::string* target;
    };
    const ValueOption leading[] = {{"--pkg=", &options.pkgPath},
                                   {"--partid=", &options.partId},
                                   {"--img=", &options.imgPath},
                                   {"--newpkg=", &options.newPkgPath}};
    const ValueOption trailing[] = {{"--unusedpart=", &options.unusedPart},
                                    {"--dump=", &options.dump},
                                    {"--records=", &options.records},
                                    {"--station=", &options.station},
                                    {"--identity=", &options.identity}};

    int recognised = 0;
    bool stop = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        const int recognisedBefore = recognised;
        for (const ValueOption& option : leading) {
            if (!Contains(arg, option.text)) continue;
            ++recognised;
            if (!GetParamValue(arg, option.text, *option.target)) return false;
        }
        if (Contains(arg, "--port=")) {
            ++recognised;
            if (!GetParamValue(arg, "--port=", value) || !ParsePort(arg, value, options.port)) return false;
        }
        if (Contains(arg, "--dev=")) {
            ++recognised;
            if (!GetParamValue(arg, "--dev=", value)) return false;
            options.devFlag = value == "uart" ? 1 : 0;
        }
        if (Contains(arg, "--build")) {
            ++recognised;
            options.build = true;
        }
        if (Contains(arg, "--reboot")) {
            ++recognised;
            options.reboot = true;
        }
        if (Contains(arg, "--verify")) {
            ++recognised;
            options.verify = true;
        }
        if (Contains(arg, "--help")) {
            ++recognised;
            for (const char* line : kHelpLines) std::cout << line << std::endl;
            stop = true;
        }
        if (Contains(arg, "--version")) {
            ++recognised;
            // The described version text, then the project's release.
            std::cout << kVersion << std::endl << "tarn_cmd (tarn) " TARN_VERSION << std::endl;
            stop = true;
        }
        for (const ValueOption& option : trailing) {
            if (!Contains(arg, option.text)) continue;
            ++recognised;
            if (!GetParamValue(arg, option.text, *option.target)) return false;
        }
        // Still ignored, but not in silence: "--prot=7" would burn the default port.
        if (recognised == recognisedBefore)
            std::cerr << "warning: no option in argument \"" << arg << "\", ignored" << std::endl;
    }
    return recognised > 0 && !stop;
}
