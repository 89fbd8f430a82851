// SPDX-License-Identifier: Apache-2.0
// tarn_cmd's record of its job (--records=): checked before the burn, so no
// device is burned when its record could not be written, and written after.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "cmd_options.h"
#include "job_facts.h"
#include "record_sink.h"

// One ended job as the console saw it.
struct ConsoleJob {
    std::string uid;
    uint32_t code = 0;
    bool verified = false;   // burned and read back as written
    std::string text;        // the code's text; empty when burned
    std::string errorText;   // the library's account of a failure
    std::string serial;      // the identity given to the device; empty for none
    std::string macs;
    std::chrono::system_clock::time_point ended;
    double seconds = 0;
};

class ConsoleRecords {
public:
    explicit ConsoleRecords(const CmdOptions& options);
    ~ConsoleRecords();

    bool On() const { return _sink != nullptr; }
    // Whether records can be written; prints the reason when not.
    bool Ready();
    // The loaded package as the library read it: its project, SHA-256 and signer.
    void Loaded(const std::string& project, const std::string& sha256, const std::string& signer);
    // Writes the record of the port's job; prints the reason when it cannot.
    void Write(const ConsoleJob& job);
    // A record could not be written (or records were not ready).
    bool Failed() const { return _failed; }

private:
    const CmdOptions& _options;
    std::string _programDir;
    std::unique_ptr<Records::RecordSink> _sink;
    Records::RunFacts _run;
    bool _failed = false;
};
