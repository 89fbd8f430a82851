// SPDX-License-Identifier: Apache-2.0
// The record that a device's saved calibration and factory data still have
// to be written back into it: "Backup/<uid stem>.pending", written once the
// backup is complete and removed only after the write-back. While it
// exists the device's own partitions may be erased or half written (a
// crash came between the re-flash and the end of the write-back), so they
// are never read over the saved files; the next job writes the saved files
// back instead.
#pragma once

#include <filesystem>
#include <string>

namespace Burn {

class WriteBackJournal {
public:
    WriteBackJournal(const std::string& workDir, const std::string& uid);

    // Records the Backup files now in place: calibration, and factory when
    // withFactory. Written under a temporary name, put on the disk and
    // renamed into place. error says why it failed.
    [[nodiscard]] bool Record(bool withFactory, std::string& error) const;
    // True when a record exists and every file it names is there with the
    // size and CRC-32 recorded; withFactory tells whether factory is one.
    [[nodiscard]] bool Pending(bool& withFactory) const;
    // Removes the record; true when it is gone.
    [[nodiscard]] bool Remove() const;
    const std::filesystem::path& Path() const { return _path; }

private:
    std::filesystem::path _path;
    std::filesystem::path _calibration;
    std::filesystem::path _factory;
};

}  // namespace Burn
