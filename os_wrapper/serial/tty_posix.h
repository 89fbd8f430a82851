// SPDX-License-Identifier: Apache-2.0
// Linux tty primitives shared by the download port and the AT port: exclusive
// open, raw 8N1 line settings at any rate, flushing and time-limited writes.
#pragma once

#include <cstdint>
#include <string>

struct termios2;

namespace OSWrapper::Serials::Tty {

// Opens path read-write, non-blocking, without becoming its controlling
// terminal, and takes it exclusively (flock plus TIOCEXCL) so that a second
// opener fails. Returns the descriptor, or -1 with errno set.
[[nodiscard]] int OpenExclusive(const std::string& path);

// Drops the exclusive mode and closes the descriptor.
void Close(int fd);

// Reads the line settings; false with errno set on failure.
[[nodiscard]] bool GetState(int fd, termios2& state);

// Turns state into raw 8N1 at baud: no byte is translated, dropped or
// echoed, and software flow control is off. Rates without a Bnnn constant
// are carried through BOTHER.
void MakeRaw(termios2& state, int baud);

// Writes the line settings; false with errno set on failure.
[[nodiscard]] bool SetState(int fd, const termios2& state);

// Changes only the line rate; false with errno set on failure.
[[nodiscard]] bool SetBaud(int fd, int baud);

// Discards bytes received but not read (and, with output, bytes written
// but not sent).
[[nodiscard]] bool Flush(int fd, bool output);

// Bytes received and waiting to be read; false with errno set on failure.
[[nodiscard]] bool BytesWaiting(int fd, uint32_t& count);

// Writes all size bytes, waiting for room in the driver's queue until
// timeout_ms has passed. Returns the count written; when it is short of
// size, error holds the reason (ETIMEDOUT when the time ran out).
[[nodiscard]] uint64_t WriteAll(int fd, const uint8_t* data, uint64_t size, uint64_t timeout_ms, int& error);

}  // namespace OSWrapper::Serials::Tty
