// SPDX-License-Identifier: Apache-2.0
// The controller's package work: loading a package into a fresh unpack
// directory, the read-back (dump) list, image replacement, unchecking
// partitions and building a new package.
#include <spdlog/spdlog.h>

#include <cstdio>

#include "burn/burn_steps.h"
#include "controller/controller.h"
#include "controller/unpack_dir.h"
#include "support/byte_order.h"
#include "support/file_helpers.h"
#include "support/logged_error.h"
#include "support/path_text.h"
#include "support/regular_file.h"

namespace fs = std::filesystem;

namespace Controller {
namespace {

constexpr int kModeDirect = 0;
constexpr size_t kMaxVersionText = 63;

// The checks of an image that replaces a member: it must be a regular file
// with data whose size the member's 32-bit record holds.
Errors::Failure CheckImage(const std::string& image_path, uint64_t& size) {
    const Support::FileCheck kind = Support::CheckRegularFile(Support::PathFromText(image_path), &size);
    if (kind == Support::FileCheck::kCannotOpen) return Errors::LoggedFailure("[ReplaceImage] Can't open image:" + image_path);
    if (kind == Support::FileCheck::kNotRegular) {
        return Errors::LoggedFailure("[ReplaceImage] image is not a regular file:" + image_path);
    }
    if (size == 0) return Errors::LoggedFailure("[ReplaceImage] image is empty:" + image_path);
    if (size > UINT32_MAX) return Errors::LoggedFailure("[ReplaceImage] image is 4 GiB or larger:" + image_path);
    return {};
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Writes the custom version text into an "md_" image's tag-98 record and
// refreshes the image's leading CRC-32. The text and its zero byte must fit
// the record's body, or the following record would be overwritten.
void PatchVersionRecord(const std::string& file, const std::string& version) {
    const fs::path path = Support::PathFromText(file);
    uint16_t body_length = 0;
    const uint64_t offset = Tools::FindVersionRecord(path, &body_length);
    if (offset == 0) return;
    if (version.size() + 1 > body_length) {
        SPDLOG_WARN("CustomVerInfo \"{}\" does not fit the {}-byte version record of {}; file left unchanged", version,
                    body_length, file);
        return;
    }
    bool written = Tools::WriteAt(path, offset, std::string(version.c_str(), version.size() + 1));
    if (written) {
        uint8_t crc[4];
        Support::PutLe32(crc, Tools::FileCrc32(path));
        written = Tools::WriteAt(path, 0, std::string(reinterpret_cast<const char*>(crc), sizeof crc));
    }
    if (!written) SPDLOG_ERROR("CustomVerInfo could not be written into {}", file);
}

}  // namespace

Errors::Failure TarnController::LoadPackage(const std::string& pkg_path, int mode, const std::string& dump_selection) {
    _temp_root = _work_dir / "tmp";
    if (!_unpack_dir.empty()) RemoveUnpackDir(_unpack_dir, _unpack_lock);
    _unpack_dir.clear();
    // Copies that crashed or killed runs left behind go; those in use stay.
    RemoveAbandonedUnpackDirs(_temp_root);
    _unpack_dir = CreateUnpackDir(_temp_root, _unpack_lock);

    // The previous package is gone from disk now: a package that fails to
    // load must not leave its member list (or its own half) in effect.
    _project_name.clear();
    _pkg_sha256.clear();
    _pkg_signature = {};
    _pkg_files.clear();
    _dump_files.clear();
    BuildPkg::PkgInfo info;
    const BuildPkg::StationList stations = [this] { return _settings.Stations(); };
    // Read at every load, so that a key added, rotated or revoked counts from the next package on.
    const BuildPkg::TrustStore store =
        BuildPkg::TrustStore::Load(Support::PathFromText(_settings.ConfigDir()) / BuildPkg::kTrustStoreDirName);
    if (Errors::Failure error =
            _unpacker->Unpack(Support::PathFromText(pkg_path), info, _unpack_dir, stations, store)) {
        Tools::RemoveTree(_unpack_dir);
        RemoveUnpackDir(_unpack_dir, _unpack_lock);
        _unpack_dir.clear();
        return std::move(error).Within("load package");
    }
    _project_name = info.project;
    _pkg_sha256 = info.sha256;
    _pkg_signature = info.signature;
    SPDLOG_INFO("package {}: {}", pkg_path, info.signature.Message());
    _pkg_files = info.files;
    // A package without a calibration member keeps the size of the one before.
    if (info.caliSize) _cali_size = *info.caliSize;
    _factory_size = info.factorySize;
    if (info.versionText) _settings.Update([&](Setting::Values& values) { values.customVerInfo = *info.versionText; });

    if (mode == kModeDirect) {
        if (dump_selection.empty()) return {};
        Tools::RemoveTree(_work_dir / "Dump");
    }
    for (BuildPkg::PkgFileInfo member : info.files) {
        if (member.part_id.empty()) continue;
        if (member.size == 0) member.size = member.code_size;
        member.file = DumpFilePath(member);
        if (mode != kModeDirect || dump_selection == "all" || dump_selection == member.id) {
            _dump_files.push_back(member);
        }
    }
    return {};
}

std::string TarnController::DumpFilePath(const BuildPkg::PkgFileInfo& member) const {
    const std::string prefix =
        Support::TextFromPath(_work_dir / "Dump") + static_cast<char>(fs::path::preferred_separator) + "dump_";
    if (member.file.empty()) return prefix + member.part_id + ".bin";
    const std::string name = Support::TextFromPath(Support::PathFromText(member.file).filename());
    return Burn::EntryTypeOf(member.type) == Burn::EntryType::Fs ? prefix + "FS" + name : prefix + name;
}

Errors::Failure TarnController::ReplaceImage(const std::string& image_path, const std::string& part_id) {
    for (BuildPkg::PkgFileInfo& member : _pkg_files) {
        // An empty id names no partition, though data-less members have one.
        if (part_id.empty() || member.part_id != part_id) continue;
        uint64_t size = 0;
        if (Errors::Failure error = CheckImage(image_path, size)) return error;
        member.code_size = size;
        SPDLOG_TRACE("ReplaceImage:code_size={},file={}", member.code_size, member.part_id);
        member.file = image_path;
        member.select = 1;
        member.flag = 1;
        return {};
    }
    return Errors::LoggedFailure("Not found the part id: " + part_id);
}

Errors::Failure TarnController::ModifyImage(const std::string& excluded_parts) {
    if (excluded_parts.empty()) return {};
    const std::vector<std::string> pieces = Tools::SplitString(excluded_parts, ",");
    bool unchecked = false;
    for (BuildPkg::PkgFileInfo& member : _pkg_files) {
        if (member.part_id.size() <= 1) continue;
        for (const std::string& piece : pieces) {
            if (piece == member.part_id) {
                member.select = 0;
                unchecked = true;
                break;
            }
        }
    }
    if (unchecked) return {};
    return Errors::LoggedFailure("Not found the part id: " + excluded_parts);
}

Errors::Failure TarnController::BuildPackage(const std::string& new_pkg_path) {
    if (_pkg_files.empty()) return Errors::LoggedFailure("[BuildPackage] no package loaded");
    const fs::path path = new_pkg_path.empty() ? _work_dir / "temp.pkg" : Support::PathFromText(new_pkg_path);
    BuildPkg::PkgInfo info;
    if (Errors::Failure error = PreparePackage(info)) return error;
    return _unpacker->BuildPkg(path, info);
}

Errors::Failure TarnController::PreparePackage(BuildPkg::PkgInfo& out) {
    out.project = _project_name;
    const Setting::Values settings = _settings.Get();
    const bool insert = settings.insertCustomVerInfo == 1;
    const std::string& version = settings.customVerInfo;
    for (const BuildPkg::PkgFileInfo& member : _pkg_files) {
        out.files.push_back(member);
        if (!StartsWith(Support::TextFromPath(Support::PathFromText(member.file).filename()), "md_")) continue;
        SPDLOG_INFO("md_");
        if (insert && !version.empty() && version.size() <= kMaxVersionText) PatchVersionRecord(member.file, version);
    }
    return {};
}

}  // namespace Controller
