// What the AT port does the same on every platform: waiting for the
// device's answer line.
#include <chrono>

#include "os_wrapper/at_serial/at_serial.h"

namespace OSWrapper::ATSerial {
namespace {

// A line with text in it has ended.
bool HoldsLine(const char* text, uint64_t size) {
    bool content = false;
    for (uint64_t i = 0; i < size; ++i) {
        if (text[i] == '\n' && content) return true;
        if (text[i] != '\r' && text[i] != '\n') content = true;
    }
    return false;
}

}  // namespace

uint64_t ATSerialPort::ReadAnswer(char* buffer, uint64_t size, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    uint64_t got = 0;
    while (got < size) {
        got += ReadStr(buffer + got, size - got);
        if (HoldsLine(buffer, got)) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || _hPort < 0) break;
        WaitForInput(static_cast<int>(left.count()));
    }
    return got;
}

}  // namespace OSWrapper::ATSerial
