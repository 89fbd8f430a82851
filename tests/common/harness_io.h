// SPDX-License-Identifier: Apache-2.0
// Plain blocking helpers for the loops of benchmarks and harnesses that
// stand for the host or a trivial device: whole writes and reads (a failure
// ends the process: a harness has no one to report to), raw mode, and the
// calling thread's CPU clock.
#pragma once

#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

inline void WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) std::abort();
        data += n;
        size -= static_cast<size_t>(n);
    }
}

inline void ReadExactly(int fd, uint8_t* buffer, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n <= 0) std::abort();
        buffer += n;
        size -= static_cast<size_t>(n);
    }
}

inline void MakeRaw(int fd) {
    termios tio;
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
}

inline double ThreadCpuSeconds() {
    timespec t;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}
