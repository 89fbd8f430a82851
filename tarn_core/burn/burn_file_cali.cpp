// SPDX-License-Identifier: Apache-2.0
// The write-back of a device's saved calibration and factory data: the
// entries that burn the Backup files after the new firmware, and the removal
// of those files once they are written.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "burn/burn_cmd.h"
#include "burn/burn_file.h"
#include "burn/cali_files.h"
#include "burn/cali_journal.h"
#include "support/path_text.h"

namespace fs = std::filesystem;

namespace Burn {
namespace {

// Appends the entry that burns a saved file as partition name; false when
// the file is missing.
bool AddEntry(const char* name, const fs::path& path, std::vector<BurnFileItem>& entries) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        SPDLOG_ERROR("[AddPartfile] {} not exists.", Support::TextFromPath(path));
        return false;
    }
    BurnFileItem& entry = entries.emplace_back();
    entry.name = name;
    entry.part_id = name;
    entry.type = EntryType::Code;
    entry.path = Support::TextFromPath(path);
    entry.size = size;
    entry.has_file = true;
    return true;
}

// The factory data goes to two partitions from the same file.
bool CollectWriteBack(const BurnPlan& plan, const JobValues& values, const std::string& uid,
                      std::vector<BurnFileItem>& entries) {
    const std::string& workDir = plan.settings.workDir;
    if (!AddEntry("calibration", CaliFilePath(workDir, "Backup", uid, "calibration"), entries)) return false;
    SPDLOG_INFO("AddPartfile _isDevNoFactory:{}", values.devNoFactory);
    if (plan.factorySize == 0 || values.devNoFactory) return true;
    const fs::path factory = CaliFilePath(workDir, "Backup", uid, "factory");
    return AddEntry("factory", factory, entries) && AddEntry("factory_bak", factory, entries);
}

}  // namespace

bool BurnFile::AddPartfile(const BurnPlan& plan, const JobValues& values, const std::string& uid, uint32_t port) {
    SPDLOG_INFO("AddPartfile");
    std::vector<BurnFileItem> entries;
    if (!CollectWriteBack(plan, values, uid, entries)) {
        UpdateUidLog(plan.settings.workDir, kUidFieldWriteBack, "ng", port);
        return false;
    }
    // Calibration must be written before the device is told to reset or
    // switch off, and behind the current entry so that the job reaches it.
    const auto from = _arr_files.begin() + static_cast<std::ptrdiff_t>(std::min(_index + 1, _arr_files.size()));
    const auto before = std::find_if(
        from, _arr_files.end(), [](const BurnFileItem& file) { return file.type == EntryType::Reset || file.type == EntryType::Sysoff; });
    _arr_files.insert(before, entries.begin(), entries.end());
    for (size_t i = 0; i < _arr_files.size(); ++i) SPDLOG_INFO("_arr_files[{}]={}", i, _arr_files[i].name);
    return true;
}

bool BurnFile::RemovePartfile(const std::string& workDir, const std::string& uid, uint32_t port) {
    const std::string who = CaliLogPrefix(port, uid);
    // The record goes first: saved files without it are read over again.
    const WriteBackJournal journal(workDir, uid);
    if (!journal.Remove()) {
        SPDLOG_CRITICAL("{}[RemovePartfile] remove {} error", who, Support::TextFromPath(journal.Path()));
        UpdateUidLog(workDir, kUidFieldWriteBack, "ng", port);
        return false;
    }
    const std::pair<const char*, const char*> files[] = {{"calibration", "cali_file"}, {"factory", "factory_file"}};
    for (const auto& [partition, label] : files) {
        const fs::path path = CaliFilePath(workDir, "Backup", uid, partition);
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            SPDLOG_INFO("{}[RemovePartfile] {} no exists", who, label);
        } else if (!fs::remove(path, ec)) {
            SPDLOG_CRITICAL("{}[RemovePartfile] remove {} error", who, label);
            UpdateUidLog(workDir, kUidFieldWriteBack, "ng", port);
            return false;
        }
    }
    SPDLOG_CRITICAL("{}[RemovePartfile] OK", who);
    UpdateUidLog(workDir, kUidFieldWriteBack, "ok", port);
    return true;
}

}  // namespace Burn
