// SPDX-License-Identifier: Apache-2.0
// LoadLibraryA and GetProcAddress; tarn_core.dll beside the program.
#include <windows.h>

#include "json_family.h"
#include "library_loader.h"

namespace Station {

void* OpenLibrary(const std::string& path, std::string& error) {
    HMODULE library = ::LoadLibraryA(path.c_str());
    // The number is the system's own error code, for instance 126 when a module was not found.
    if (!library) error = "cannot load " + path + " (Windows error " + std::to_string(::GetLastError()) + ")";
    return reinterpret_cast<void*>(library);
}

void* LibrarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string CoreLibraryPath() {
    char program[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, program, MAX_PATH);
    // A result equal to the buffer size means the path was cut short, so it cannot be used.
    if (length == 0 || length == MAX_PATH) return "tarn_core.dll";  // left to the loader's search
    std::string path(program, length);
    // Keeps the folder with its separator: C:\st\a.exe gives C:\st\tarn_core.dll. Without a
    // separator npos + 1 wraps to 0, leaving the bare name.
    return path.substr(0, path.find_last_of("\\/") + 1) + "tarn_core.dll";
}

}  // namespace Station
