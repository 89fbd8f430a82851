// SPDX-License-Identifier: Apache-2.0
// What the AT port does the same on every platform: the open retries and
// waiting for the device's answer line.
#include "os_wrapper/at_serial/at_serial.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <thread>

namespace OSWrapper::ATSerial {
namespace {

// A line with text in it has ended.
bool HoldsLine(const char* text, uint64_t size) {
    bool content = false;
    for (uint64_t i = 0; i < size; ++i) {
        // Line ends before the first text are skipped, so "\r\nOK" is not yet an answer, while
        // "\r\nOK\r\n" is one at its last '\n'.
        if (text[i] == '\n' && content) return true;
        if (text[i] != '\r' && text[i] != '\n') content = true;
    }
    return false;
}

}  // namespace

bool ATSerialPort::OpenWithRetries(const std::string& name, const std::function<bool(long& error)>& open) {
    for (int attempt = 1;; ++attempt) {
        long error = 0;
        if (open(error)) return true;
        SPDLOG_ERROR("[ATSerialPort::OpenSyn] CreateFileA Error: {}", error);
        // The pause follows the last failure too, so a port that never opens holds the caller for
        // at least 3 x 1000 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryMs));
        SPDLOG_INFO("[ATSerialPort::OpenSyn()] retry to open port: {} times, sleep {} every time", attempt,
                    kOpenRetryMs);
        if (attempt == kOpenAttempts) {
            SPDLOG_ERROR("[ATSerialPort::OpenSyn()] Open failed, serial_name: {}, retry times: {}, each time: {}ms",
                         name, kOpenAttempts, kOpenRetryMs);
            return false;
        }
    }
}

uint64_t ATSerialPort::ReadAnswer(char* buffer, uint64_t size, int waitMs) {
    // One deadline covers the whole answer; bytes trickling in do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    uint64_t got = 0;
    while (got < size) {
        got += ReadStr(buffer + got, size - got);
        // All bytes so far are scanned again, since a line may arrive split over several reads.
        if (HoldsLine(buffer, got)) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Checked after reading, so even a waitMs of 0 collects what has already arrived; less
        // than 1 ms left counts as 0.
        if (left.count() <= 0 || _hPort < 0) break;
        WaitForInput(static_cast<int>(left.count()));
    }
    return got;
}

}  // namespace OSWrapper::ATSerial
