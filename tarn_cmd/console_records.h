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

class ConsoleRecords {
public:
    explicit ConsoleRecords(const CmdOptions& options);
    ~ConsoleRecords();

    bool On() const { return _sink != nullptr; }
    // Whether records can be written; prints the reason when not.
    bool Ready();
    // Writes the record of the port's job (verified: burned and read back as
    // written; error_text: the library's account of a failure); prints the
    // reason when it cannot.
    void Write(const std::string& project, const std::string& uid, uint32_t code, bool verified,
               const std::string& text, const std::string& error_text, std::chrono::system_clock::time_point ended,
               double seconds);
    // A record could not be written (or records were not ready).
    bool Failed() const { return _failed; }

private:
    const CmdOptions& _options;
    std::string _programDir;
    std::unique_ptr<Records::RecordSink> _sink;
    bool _failed = false;
};
