// SPDX-License-Identifier: Apache-2.0
// What the station asks of the process and its console: the stop request
// (Ctrl-C; on Linux also SIGTERM), no signal for a failed write, the
// terminal's width and control sequences, and its console file.
#pragma once

#include <cstddef>
#include <string>

namespace Station {

// A write past a file-size limit or into a closed pipe fails with an error
// instead of ending the process without a word.
void IgnoreWriteSignals();

// stop is called on Ctrl-C (on Linux from a signal handler: it may only
// touch lock-free atomics and write to a pipe; on Windows from a thread of
// the console's).
void OnStopRequest(void (*stop)());

// Whether fd is a terminal that takes the table's control sequences
// (switched on where the console needs that).
bool TakesControlSequences(int fd);

// The terminal's columns; 0 when it does not say.
size_t TerminalColumns(int fd);

// path opened for appending, not inherited by child processes; -1 when it cannot be.
int OpenForAppend(const std::string& path);

}  // namespace Station
