// SPDX-License-Identifier: Apache-2.0
// What a burn job tells its observer (the controller) about its course.
// Every operation answers 0 to let the job go on.
#pragma once

#include <string>

#include "burn/burn_file_item.h"
#include "support/failure.h"

namespace Burn {

class IJobObserver {
public:
    virtual ~IJobObserver() = default;
    // Before the first entry; non-zero ends the job as failed.
    virtual int OnJobStart(unsigned port, int value) = 0;
    // From EndJob: code 0 for success, else the error code; verified is the
    // number of partitions read back as written (0 without read-back);
    // failure says what failed, from the job down to the last step (empty
    // for success).
    virtual int OnJobEnd(unsigned port, int code, unsigned verified, const Errors::Failure& failure) = 0;
    // After the entry's file is opened; non-zero ends the job as failed.
    virtual int OnFileStart(unsigned port, const BurnFileItem& file) = 0;
    // After the entry's actions; non-zero ends the job as failed.
    virtual int OnFileEnd(unsigned port, const BurnFileItem& file, bool failed) = 0;
    virtual int OnJobClear(unsigned port, int value) = 0;
    // Before each action; non-zero skips it.
    virtual int OnActionStart(unsigned port, const BurnFileItem& file, std::string action) = 0;
    // After each action; non-zero ends the entry's action loop.
    virtual int OnActionEnd(unsigned port, const BurnFileItem& file, std::string action, int code) = 0;
};

}  // namespace Burn
