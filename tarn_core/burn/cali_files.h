// SPDX-License-Identifier: Apache-2.0
// Where a device's calibration and factory data are kept, by its UID, how
// the calibration steps name the device in their log lines, and the fields
// of the UID log that they and the job fill in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Burn {

// The part of a file name that stands for a device. A UID is the device's
// own text: one made only of letters, digits, '-', '_' and '.' (not "." or
// "..") and at most 64 bytes is used as it is; any other is reduced to those
// characters and followed by a hash of the whole UID, so that it cannot
// leave its directory and the same UID always gives the same name.
std::string UidFileStem(const std::string& uid);

// workDir/<folder>/<stem>_<partition>.bin, folder "Backup" or "CaliData".
std::filesystem::path CaliFilePath(const std::string& workDir, const char* folder, const std::string& uid,
                                   const char* partition);

// "COM<port>-UID:<uid>: ", the start of the calibration steps' log lines;
// control bytes of the UID are written as \xNN so that a UID cannot break
// or forge a log line.
std::string CaliLogPrefix(uint32_t port, const std::string& uid);

// Fields of the last UID log row, as bytes before the end of the file.
constexpr int kUidFieldPartChange = 13;
constexpr int kUidFieldBackupFile = 10;
constexpr int kUidFieldWriteBack = 7;
constexpr int kUidFieldResult = 4;

// Writes the first two characters of text that many bytes before the end of
// the port's UID log in workDir; nothing happens when the log cannot be opened.
void UpdateUidLog(const std::string& workDir, int offset, const std::string& text, uint32_t port);

}  // namespace Burn
