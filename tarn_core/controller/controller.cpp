// Construction, work directory and clean-up of the controller.
#include "controller/controller.h"

#include "setting/burn_setting.h"

namespace fs = std::filesystem;

namespace Controller {

TarnController::TarnController() : _work_dir(BURNSETTING.workDir) {}

TarnController::~TarnController() = default;

void TarnController::SetWorkDir(const std::string& path, const std::string& port_dir) {
    _work_dir = fs::path(path).parent_path() / port_dir;
}

Errors::ErrorPtr TarnController::InitLogger(int /*level*/, int /*file_size*/, int /*file_count*/) {
    return Errors::MakeError("[InitLogger] not available yet");
}

Errors::ErrorPtr TarnController::Exit() {
    if (!_temp_root.empty() && fs::exists(_temp_root)) fs::remove_all(_temp_root);
    return nullptr;
}

}  // namespace Controller
