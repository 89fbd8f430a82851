// The per-port values that burn jobs share through the settings.
#include "setting/burn_setting.h"

namespace Setting {

// Keeps flags by port number, and one file list common to all ports, behind a single mutex, so
// jobs on different threads can read and set them. Reading a flag uses find and adds no entry. A
// port without an entry reads as true here, but as false for the other two flags.
bool BurnSetting::PtableChanged(uint32_t port) const {
    std::lock_guard<std::mutex> lock(_jobValuesMutex);
    auto it = _ptableChanged.find(port);
    return it == _ptableChanged.end() || it->second;
}

void BurnSetting::SetPtableChanged(uint32_t port, bool changed) {
    std::lock_guard<std::mutex> lock(_jobValuesMutex);
    _ptableChanged[port] = changed;
}

bool BurnSetting::BackupCaliCalled(uint32_t port) const {
    std::lock_guard<std::mutex> lock(_jobValuesMutex);
    auto it = _backupCaliCalled.find(port);
    // Only a stored true counts; a port that was never set reads as false.
    return it != _backupCaliCalled.end() && it->second;
}

void BurnSetting::SetBackupCaliCalled(uint32_t port, bool called) {
    std::lock_guard<std::mutex> lock(_jobValuesMutex);
    _backupCaliCalled[port] = called;
}

bool BurnSetting::DevNoFactory(uint32_t port) const {
    std::lock_guard<std::mutex> lock(_jobValuesMutex);
    auto it = _devNoFactory.find(port);
    return it != _devNoFactory.end() && it->second;
}

void BurnSetting::SetDevNoFactory(uint32_t port, bool missing) {
    std::lock_guard<std::mutex> lock(_jobValuesMutex);
    _devNoFactory[port] = missing;
}

std::vector<Burn::BurnFileItem> BurnSetting::JobFileList() const {
    std::lock_guard<std::mutex> lock(_jobValuesMutex);
    // The copy is made before the lock is released, so a later SetJobFileList does not alter the
    // caller's list.
    return _jobFileList;
}

void BurnSetting::SetJobFileList(const std::vector<Burn::BurnFileItem>& files) {
    std::lock_guard<std::mutex> lock(_jobValuesMutex);
    // Replaces the whole list; nothing is merged.
    _jobFileList = files;
}

}  // namespace Setting
