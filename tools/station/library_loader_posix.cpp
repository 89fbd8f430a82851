// SPDX-License-Identifier: Apache-2.0
// dlopen and dlsym; tarn_core beside the program or where it is installed.
#include <dlfcn.h>

#include <filesystem>

#include "json_family.h"
#include "library_loader.h"

namespace Station {

void* OpenLibrary(const std::string& path, std::string& error) {
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = ::dlerror();
        error = reason ? reason : "cannot load " + path;
    }
    return library;
}

void* LibrarySymbol(void* library, const char* name) { return ::dlsym(library, name); }

std::string CoreLibraryPath() {
    const std::filesystem::path installed = TARN_CORE_INSTALLED;
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return installed.filename().string();  // left to the loader's search
    const std::filesystem::path beside = program.parent_path() / "libtarn_core.so";
    if (std::filesystem::exists(beside, ec)) return beside.string();
    return (program.parent_path() / installed).lexically_normal().string();
}

}  // namespace Station
