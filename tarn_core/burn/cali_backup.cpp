// Placeholder until the calibration backup lands: every call fails.
#include "burn/cali_backup.h"

namespace Burn {

CaliBackup::CaliBackup(BurnCmd& cmd, Controller::IProcObserver* observer, int port, const std::atomic<bool>& stop)
    : _cmd(cmd), _observer(observer), _port(port), _stop(stop) {}

bool CaliBackup::BackupCali(BurnFileItem&) { return false; }
bool CaliBackup::BackupCaliPartNoChange(BurnFileItem&) { return false; }
bool CaliBackup::lsCaliDataExist(const std::string&) { return false; }

}  // namespace Burn
