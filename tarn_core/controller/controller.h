// The one controller behind both export families: work directory, logger
// set-up, the loaded package and its preparation for burning and building.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "buildpkg/unpacker.h"
#include "controller/process_msg.h"
#include "support/error.h"

namespace Controller {

class TarnController {
public:
    TarnController();
    ~TarnController();

    // The work directory is port_dir below the directory of path, which is
    // also where the port map ("ports.d") is read from.
    void SetWorkDir(const std::string& path, const std::string& port_dir);
    const std::filesystem::path& WorkDir() const { return _work_dir; }
    [[nodiscard]] Errors::ErrorPtr InitLogger(int level, int file_size, int file_count);
    [[nodiscard]] Errors::ErrorPtr Exit();
    MsgProcess& GetMsgProcess() { return _msg_process; }
    // Safe from any thread and from a signal handler: one lock-free byte.
    void CancelBurn() { _cancel = true; }

    // Package work. LoadPackage mode 0 serves the direct exports, 1 the JSON ones.
    [[nodiscard]] Errors::ErrorPtr LoadPackage(const std::string& pkg_path, int mode);
    [[nodiscard]] Errors::ErrorPtr ReplaceImage(const std::string& image_path, const std::string& part_id);
    [[nodiscard]] Errors::ErrorPtr ModifyImage(const std::string& excluded_parts);
    [[nodiscard]] Errors::ErrorPtr BuildPackage(const std::string& new_pkg_path);
    [[nodiscard]] Errors::ErrorPtr PreparePackage(BuildPkg::PkgInfo& out);

    const std::string& ProjectName() const { return _project_name; }
    const std::vector<BuildPkg::PkgFileInfo>& PkgFiles() const { return _pkg_files; }
    const std::vector<BuildPkg::PkgFileInfo>& DumpFiles() const { return _dump_files; }
    const std::filesystem::path& UnpackDir() const { return _unpack_dir; }

private:
    std::string DumpFilePath(const BuildPkg::PkgFileInfo& member) const;

    std::shared_ptr<BuildPkg::Unpacker> _unpacker;
    std::filesystem::path _work_dir;
    std::filesystem::path _temp_root;
    std::filesystem::path _unpack_dir;
    std::string _project_name;
    std::vector<BuildPkg::PkgFileInfo> _pkg_files;
    std::vector<BuildPkg::PkgFileInfo> _dump_files;
    std::atomic<bool> _cancel{false};
    MsgProcess _msg_process;
};

}  // namespace Controller
