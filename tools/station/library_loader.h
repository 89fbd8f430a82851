// SPDX-License-Identifier: Apache-2.0
// Loading a shared library at run time and finding its exports.
#pragma once

#include <string>

namespace Station {

// The library at path, loaded; null with the loader's reason in error.
void* OpenLibrary(const std::string& path, std::string& error);
// An export of a loaded library; null when it has none by that name.
void* LibrarySymbol(void* library, const char* name);

}  // namespace Station
