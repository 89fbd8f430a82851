// SPDX-License-Identifier: Apache-2.0
// Loading tarn_core and calling its JSON-message exports.
#include "json_family.h"

#include "library_loader.h"

namespace Station {
namespace {

// The type of out selects the cast, so each export is stored with the signature declared for it.
// error is written only when the name is missing.
template <typename Function>
bool Find(void* handle, const char* name, Function& out, std::string& error) {
    out = reinterpret_cast<Function>(LibrarySymbol(handle, name));
    if (!out) error = std::string("the library has no ") + name;
    return out != nullptr;
}

}  // namespace

// The lookups run in order and stop at the first missing export, which error then names; the
// pointers after it stay null. The calls below use their pointers unchecked, so they are valid
// only after this has returned true.
bool JsonFamily::Load(const std::string& path, std::string& error) {
    _handle = OpenLibrary(path, error);
    if (!_handle) return false;
    return Find(_handle, "TARN_API_LOAD_CONFIG", _loadConfig, error) &&
           Find(_handle, "TARN_API_SET_CONFIG", _setConfig, error) &&
           Find(_handle, "TARN_API_LOAD_PKG", _loadPkg, error) &&
           Find(_handle, "TARN_API_BURN_START", _burnStart, error) &&
           Find(_handle, "TARN_API_BURN_STOP", _burnStop, error) &&
           Find(_handle, "TARN_API_BUILD_START", _buildStart, error) && Find(_handle, "TARN_API_EXIT", _exit, error) &&
           Find(_handle, "TARN_API_TRANSFORM_ERROR", _transformError, error) &&
           Find(_handle, "TARN_API_IDENTITY_SOURCE", _identitySource, error) &&
           Find(_handle, "TARN_API_MESSAGE_RELEASE", _release, error) &&
           Find(_handle, "TARN_API_GetLastErrorText", _lastErrorText, error);
}

void* JsonFamily::Symbol(const char* name) const { return _handle ? LibrarySymbol(_handle, name) : nullptr; }

// Appends the address of the reply pointer as the export's last argument and sorts the outcome by
// what became of that pointer.
template <typename Export, typename... Args>
Reply JsonFamily::Call(Export function, Args... args) const {
    // The address of this local is a mark no library text can share: still there after the call
    // means kFault, null means kNone, anything else is a text.
    char untouched = 0;
    char* text = &untouched;
    function(args..., &text);
    Reply reply;
    if (text == &untouched) {
        reply.kind = Reply::kFault;
    } else if (text) {
        reply.kind = Reply::kText;
        reply.text = text;
        // Released only after the copy into reply, and only in this branch: the mark is not the
        // library's memory.
        _release(text);
    }
    return reply;
}

Reply JsonFamily::LoadConfig() const { return Call(_loadConfig); }
Reply JsonFamily::SetConfig(const char* request) const { return Call(_setConfig, request); }
Reply JsonFamily::LoadPkg(const char* request) const { return Call(_loadPkg, request); }
Reply JsonFamily::BurnStart(const char* request, ProgressCallback callback) const {
    return Call(_burnStart, request, callback);
}
Reply JsonFamily::BurnStop() const { return Call(_burnStop); }
Reply JsonFamily::BuildStart(const char* request) const { return Call(_buildStart, request); }
Reply JsonFamily::Exit() const { return Call(_exit); }
Reply JsonFamily::TransformError(const char* request) const { return Call(_transformError, request); }
Reply JsonFamily::IdentitySource(const char* request, IdentityCallback callback) const {
    return Call(_identitySource, request, callback);
}

// Asks twice: first without a buffer for the length, then for the text. A length of 12 makes a
// 13-byte buffer with room for the terminator, which the resize to 12 drops again.
std::string JsonFamily::LastErrorText(unsigned port) const {
    const unsigned length = _lastErrorText(port, nullptr, 0);
    std::string text(length + 1, '\0');
    _lastErrorText(port, &text[0], length + 1);
    text.resize(length);
    return text;
}

}  // namespace Station
