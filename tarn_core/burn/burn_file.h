// SPDX-License-Identifier: Apache-2.0
// The burn list of one job: the work entries walked one at a time, and the
// calibration write-back entries added and removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "burn/burn_plan.h"
#include "burn/job_values.h"
#include "burn/burn_file_item.h"

namespace Burn {

class BurnFile {
public:
    // The work list; false when it is empty.
    [[nodiscard]] bool Init(const std::vector<BurnFileItem>& work);
    void Rewind();
    bool IsEOF() const { return _index >= _arr_files.size(); }
    // Moves to the next work entry; entries inserted behind the current one
    // are reached.
    void Next();

    BurnFileItem& Current() { return _cur_file; }
    const std::vector<BurnFileItem>& WorkFiles() const { return _arr_files; }
    // Empties the work list (the manager does before it deletes a job).
    void ClearWork() { _arr_files.clear(); }

    // Inserts the write-back entries of the device's saved calibration and
    // factory data before the first entry that resets or switches off the
    // device (or at the end). False when a saved file is missing.
    [[nodiscard]] bool AddPartfile(const BurnPlan& plan, const JobValues& values, const std::string& uid,
                                   uint32_t port);
    // Deletes the device's saved files in Backup after the write-back and
    // marks WRITEBACKCALI in the UID log. False when one cannot be deleted.
    [[nodiscard]] bool RemovePartfile(const std::string& workDir, const std::string& uid, uint32_t port);

private:
    std::vector<BurnFileItem> _arr_files;
    BurnFileItem _cur_file;
    size_t _index = 0;
};

}  // namespace Burn
