// The one controller behind both export families: work directory, logger
// set-up, the loaded package and its preparation for burning and building.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "controller/process_msg.h"
#include "support/error.h"

namespace Controller {

class TarnController {
public:
    TarnController();
    ~TarnController();

    void SetWorkDir(const std::string& path, const std::string& port_dir);
    const std::filesystem::path& WorkDir() const { return _work_dir; }
    Errors::ErrorPtr InitLogger(int level, int file_size, int file_count);
    Errors::ErrorPtr Exit();
    MsgProcess& GetMsgProcess() { return _msg_process; }
    // Safe from any thread and from a signal handler: one lock-free byte.
    void CancelBurn() { _cancel = true; }

private:
    std::filesystem::path _work_dir;
    std::filesystem::path _temp_root;
    std::filesystem::path _unpack_dir;
    std::string _project_name;
    std::atomic<bool> _cancel{false};
    MsgProcess _msg_process;
};

}  // namespace Controller
