// SPDX-License-Identifier: Apache-2.0
// The AT command port of a device running its normal firmware: opened with
// retries and fixed line settings, one command written at a time, and the
// device's answer read as it arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace OSWrapper::ATSerial {

class ATSerialPort {
public:
    ATSerialPort() = default;
    ~ATSerialPort();
    ATSerialPort(const ATSerialPort&) = delete;
    ATSerialPort& operator=(const ATSerialPort&) = delete;

    static constexpr int kOpenAttempts = 3;
    static constexpr int kOpenRetryMs = 1000;
    // How long an answer line may take to arrive.
    static constexpr int kAnswerWaitMs = 1000;

    // Opens the port at 115200 8N1; up to three attempts one second apart.
    [[nodiscard]] bool OpenSyn(const std::string& name);
    // Writes the whole text; the count written, 0 on failure.
    [[nodiscard]] uint64_t WriteStr(const std::string& text);
    // Reads what has already arrived, without waiting; the count read.
    [[nodiscard]] uint64_t ReadStr(char* buffer, uint64_t size);
    // Reads until the answer holds a complete line that is not empty, the
    // buffer is full or waitMs have passed; the count read.
    [[nodiscard]] uint64_t ReadAnswer(char* buffer, uint64_t size, int waitMs);
    void Close();

private:
    // Calls open until it succeeds, at most kOpenAttempts times and
    // kOpenRetryMs apart, logging the platform's error number that open
    // gives back for each failure.
    [[nodiscard]] static bool OpenWithRetries(const std::string& name, const std::function<bool(long& error)>& open);
    // Returns when input may have arrived or waitMs have passed.
    void WaitForInput(int waitMs);
    intptr_t _hPort = -1;  // the OS handle of the open port, or -1
};

}  // namespace OSWrapper::ATSerial
