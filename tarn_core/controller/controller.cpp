// SPDX-License-Identifier: Apache-2.0
// Construction, work directory, logger set-up and clean-up of the controller.
#include "controller/controller.h"
#include "controller/unpack_dir.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "connection/ports.h"
#include "support/console.h"
#include "support/file_logger.h"
#include "support/logged_error.h"
#include "support/path_text.h"

namespace fs = std::filesystem;

namespace Controller {

TarnController::TarnController()
    : _burn_manager(std::make_shared<Burn::BurnManager>()),
      _unpacker(std::make_shared<BuildPkg::Unpacker>()),
      _work_dir(Support::PathFromText(_settings.WorkDir())) {}

// The library may be unloaded long before the process ends: the jobs must
// not outlive it, and what the file loggers still buffer must reach the files.
TarnController::~TarnController() {
    _burn_manager->StopIfBusy();
    _msg_process.Stop();
    Support::FlushLoggers();
}

void TarnController::SetConfigPath(const std::string& path, const std::string& port_dir) {
    _settings.SetConfigPath(path, port_dir);
    _work_dir = Support::PathFromText(_settings.WorkDir());
    // Ports attached through the port map are described beside Setting.json.
    Connections::SetPortMapDir(Support::TextFromPath(Support::PathFromText(_settings.ConfigDir()) / "ports.d"));
}

Errors::Failure TarnController::InitLogger(int level, int file_size, int file_count) {
    const fs::path log_dir = _work_dir / "applogs";
    std::error_code ec;
    fs::create_directories(log_dir, ec);
    if (ec) {
        std::string message = "Failed to create directory: " + Support::TextFromPath(log_dir);
        Support::PrintLine(message);
        return Errors::Failure(message);
    }
    // One process per port: a second one would write into this port's log
    // and records at the same time.
    long holder = 0;
    if (!_work_dir_lock.Take(_work_dir, &holder)) {
        return Errors::LoggedFailure("[InitLogger] the work directory is in use by process " + std::to_string(holder) + ": " +
                            Support::TextFromPath(_work_dir));
    }
    // "Level" counts up with detail (0 off .. 4 info); the sink level counts the other way.
    const int sink_level = static_cast<int>(std::clamp<int64_t>(6 - int64_t{level}, 0, 6));
    Errors::Failure error = Support::CreateFileLogger("main", Support::TextFromPath(log_dir / "applogs.txt"),
                                                       sink_level, file_size, file_count);
    if (error) return error;
    if (!Support::SetDefaultLogger("main")) return Errors::Failure("can not found logger main");
    return {};
}

// Removes what this process unpacked; the temporary root goes too when no
// other process of the same port still has a package unpacked there.
Errors::Failure TarnController::Exit() {
    if (!_unpack_dir.empty()) RemoveUnpackDir(_unpack_dir, _unpack_lock);
    _unpack_dir.clear();
    std::error_code not_empty;
    if (!_temp_root.empty()) fs::remove(_temp_root, not_empty);
    return {};
}

}  // namespace Controller
