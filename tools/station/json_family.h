// SPDX-License-Identifier: Apache-2.0
// tarn_core loaded at run time, seen only through its JSON-message exports:
// a front end's view of the library. The library is loaded after the
// process has moved into the configuration directory, because the JSON
// family takes its settings and work directory from the current directory
// at load time.
#pragma once

#include <string>

#include "tarn_api.h"

namespace Station {

// One reply of the JSON family.
struct Reply {
    enum Kind {
        kNone,  // the reply pointer was set to null: the request was carried out
        kText,  // a JSON text, in `text`
        kFault  // the library's guard caught a fault and left the pointer alone
    };
    Kind kind = kNone;
    std::string text;
};

// The library stays loaded until the process ends: its own objects (the
// controller, the loggers) are torn down at exit, after the last call.
class JsonFamily {
public:
    JsonFamily() = default;
    JsonFamily(const JsonFamily&) = delete;
    JsonFamily& operator=(const JsonFamily&) = delete;

    // Loads the shared library at path and finds the ten exports and
    // TARN_API_GetLastErrorText; false with the reason in error otherwise.
    bool Load(const std::string& path, std::string& error);
    bool Loaded() const { return _handle != nullptr; }
    // Any other symbol of the library (for tests of mixed use); null when absent.
    void* Symbol(const char* name) const;

    [[nodiscard]] Reply LoadConfig() const;
    [[nodiscard]] Reply SetConfig(const char* request) const;
    [[nodiscard]] Reply LoadPkg(const char* request) const;
    [[nodiscard]] Reply BurnStart(const char* request, ProgressCallback callback) const;
    [[nodiscard]] Reply BurnStop() const;
    [[nodiscard]] Reply BuildStart(const char* request) const;
    [[nodiscard]] Reply Exit() const;
    [[nodiscard]] Reply TransformError(const char* request) const;
    [[nodiscard]] Reply IdentitySource(const char* request, IdentityCallback callback) const;
    // The library's whole account of the port's last failure; empty when
    // it has none.
    [[nodiscard]] std::string LastErrorText(unsigned port) const;

private:
    // Calls an export with a reply pointer that only the library can change,
    // and gives the reply text back to the library.
    template <typename Export, typename... Args>
    Reply Call(Export function, Args... args) const;

    void* _handle = nullptr;
    decltype(&TARN_API_LOAD_CONFIG) _loadConfig = nullptr;
    decltype(&TARN_API_SET_CONFIG) _setConfig = nullptr;
    decltype(&TARN_API_LOAD_PKG) _loadPkg = nullptr;
    decltype(&TARN_API_BURN_START) _burnStart = nullptr;
    decltype(&TARN_API_BURN_STOP) _burnStop = nullptr;
    decltype(&TARN_API_BUILD_START) _buildStart = nullptr;
    decltype(&TARN_API_EXIT) _exit = nullptr;
    decltype(&TARN_API_TRANSFORM_ERROR) _transformError = nullptr;
    decltype(&TARN_API_IDENTITY_SOURCE) _identitySource = nullptr;
    decltype(&TARN_API_MESSAGE_RELEASE) _release = nullptr;
    decltype(&TARN_API_GetLastErrorText) _lastErrorText = nullptr;
};

// The shared library beside this program (libtarn_core.so, as in the build
// tree or a station directory), else the installed one in ../lib by its
// SONAME. The path is spelled out: a sanitizer's dlopen would not search the
// program's run path.
std::string CoreLibraryPath();

}  // namespace Station
