// SPDX-License-Identifier: Apache-2.0
// The one controller behind both export families: work directory, logger
// set-up, the loaded package and its preparation for burning and building.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "buildpkg/unpacker.h"
#include "burn/burn_manager.h"
#include "burn/job_observer.h"
#include "controller/process_msg.h"
#include "setting/burn_setting.h"
#include "support/dir_lock.h"
#include "support/failure.h"

namespace Controller {

class TarnController : public Burn::IJobObserver {
public:
    TarnController();
    ~TarnController() override;

    // The settings this controller burns and builds with.
    Setting::BurnSetting& Settings() { return _settings; }
    // The configuration is the directory of path, which is also where the
    // port map ("ports.d") is read from; the work directory is port_dir below it.
    void SetConfigPath(const std::string& path, const std::string& port_dir);
    const std::filesystem::path& WorkDir() const { return _work_dir; }
    // Also keeps other processes out of the work directory until this one ends.
    [[nodiscard]] Errors::Failure InitLogger(int level, int file_size, int file_count);
    [[nodiscard]] Errors::Failure Exit();
    MsgProcess& GetMsgProcess() { return _msg_process; }
    // Safe from any thread and from a signal handler: one lock-free byte.
    void CancelBurn() { _cancel = true; }

    // Package work. LoadPackage mode 0 serves the direct exports, which read
    // back the members dump_selection names ("all", one id, or none when
    // empty); mode 1 serves the JSON ones, which list every partition.
    [[nodiscard]] Errors::Failure LoadPackage(const std::string& pkg_path, int mode,
                                               const std::string& dump_selection = {});
    [[nodiscard]] Errors::Failure ReplaceImage(const std::string& image_path, const std::string& part_id);
    [[nodiscard]] Errors::Failure ModifyImage(const std::string& excluded_parts);
    [[nodiscard]] Errors::Failure BuildPackage(const std::string& new_pkg_path);
    [[nodiscard]] Errors::Failure PreparePackage(BuildPkg::PkgInfo& out);

    const std::string& ProjectName() const { return _project_name; }
    // The loaded package file's SHA-256 (hexadecimal); empty without one.
    const std::string& PackageSha256() const { return _pkg_sha256; }
    // What the trust store said of the loaded package: its signer's key id,
    // or why it was let by unsigned.
    const BuildPkg::SignatureVerdict& PackageSignature() const { return _pkg_signature; }
    const std::vector<BuildPkg::PkgFileInfo>& PkgFiles() const { return _pkg_files; }
    const std::vector<BuildPkg::PkgFileInfo>& DumpFiles() const { return _dump_files; }
    const std::filesystem::path& UnpackDir() const { return _unpack_dir; }
    // A project as a front end sends it back: the name, the members and the
    // read-back list, replaced together.
    void SetProject(std::string name, std::vector<BuildPkg::PkgFileInfo> files,
                    std::vector<BuildPkg::PkgFileInfo> dumps) {
        _project_name = std::move(name);
        _pkg_files = std::move(files);
        _dump_files = std::move(dumps);
    }

    // The burn. InitBurnFile builds the list from the loaded package and the
    // settings; false when nothing is to be burned.
    [[nodiscard]] bool InitBurnFile(bool reset_after_burn);
    const std::vector<Burn::BurnFileItem>& BurnFiles() const { return _burn_files; }
    // The plan of a burn starting now: the settings as they are, the loaded
    // package's sizes and the burn list; uart_device asks for a UART burn
    // whatever "UartBurn" says.
    std::shared_ptr<const Burn::BurnPlan> MakePlan(bool uart_device = false) const;
    // From the next start on, every device gets its own image of the
    // identity partition from identity.source (no partition: none).
    void SetIdentity(Burn::IdentityPlan identity) { _identity = std::move(identity); }
    // Burns the device that shows up on COM<port>.
    [[nodiscard]] Errors::Failure StartBurn(int port, int device_flag, bool reset_after_burn,
                                             ProgressCallback callback);
    // Burns every matching device that shows up, on any port.
    [[nodiscard]] Errors::Failure StarAlltBurn(ProgressCallback callback);
    // Waits until a job exists (or a cancel comes first), then for the
    // port's job to end, and records its result. Returns at once when no
    // burn was started.
    void WaitBurnDone(int port);
    // Stops watching the ports, ends the port's job and the progress reports.
    void Stop(int port);
    int GetLastError(int port) { return _burn_manager->GetLastError(port); }
    Burn::BurnManager& Manager() { return *_burn_manager; }

    // What the jobs report, turned into progress messages.
    int OnJobStart(unsigned port, int value) override;
    int OnJobEnd(unsigned port, int code, unsigned verified, const Errors::Failure& failure) override;
    int OnFileStart(unsigned port, const Burn::BurnFileItem& file) override;
    int OnFileEnd(unsigned port, const Burn::BurnFileItem& file, bool failed) override;
    int OnJobClear(unsigned port, int value) override;
    int OnActionStart(unsigned port, const Burn::BurnFileItem& file, std::string action) override;
    int OnActionEnd(unsigned port, const Burn::BurnFileItem& file, std::string action, int code) override;

private:
    std::string DumpFilePath(const BuildPkg::PkgFileInfo& member) const;

    Setting::BurnSetting _settings;
    std::shared_ptr<Burn::BurnManager> _burn_manager;
    std::shared_ptr<BuildPkg::Unpacker> _unpacker;
    std::filesystem::path _work_dir;
    std::filesystem::path _temp_root;
    std::filesystem::path _unpack_dir;
    Support::DirLock _unpack_lock;  // held while _unpack_dir is in use
    std::string _project_name;
    std::string _pkg_sha256;
    BuildPkg::SignatureVerdict _pkg_signature;
    std::vector<BuildPkg::PkgFileInfo> _pkg_files;
    std::vector<BuildPkg::PkgFileInfo> _dump_files;
    std::vector<Burn::BurnFileItem> _burn_files;
    Burn::IdentityPlan _identity;
    // Partition sizes of the loaded package, for the calibration backup.
    uint64_t _cali_size = 0;
    uint64_t _factory_size = 0;
    uint32_t _reset_parameter = 0;  // the 4-byte block "RESET" and "SYSOFF" entries point to
    std::atomic<bool> _cancel{false};
    Support::DirLock _work_dir_lock;
    MsgProcess _msg_process;
};

}  // namespace Controller
