// Saving a device's calibration and factory data before a re-flash, so that
// the job can write them back afterwards (the action "BackupCali").
#pragma once

#include <atomic>
#include <string>

#include "burn/burn_cmd.h"
#include "support/burn_file_item.h"
#include "support/progress_observer.h"

namespace Burn {

class CaliBackup {
public:
    // cmd, observer and stop belong to the port's BurnAction and outlive this.
    CaliBackup(BurnCmd& cmd, Controller::IProcObserver* observer, int port, const std::atomic<bool>& stop);

    // The action: a backup into Backup when the partition table changed, a
    // kept copy in CaliData otherwise.
    [[nodiscard]] bool BackupCali(BurnFileItem& item);
    // The backup when the partition table did not change.
    [[nodiscard]] bool BackupCaliPartNoChange(BurnFileItem& item);
    // True when directory/<uid>_calibration.bin exists with the package's
    // calibration size.
    [[nodiscard]] bool lsCaliDataExist(const std::string& directory);

private:
    BurnCmd& _cmd;
    Controller::IProcObserver* _observer;
    int _port;
    const std::atomic<bool>& _stop;
};

}  // namespace Burn
