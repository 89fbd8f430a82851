// SPDX-License-Identifier: Apache-2.0
// The dashboard's page, compiled into the station (web_files.cpp is made
// by the build from tools/station/dashboard/).
#pragma once

#include <cstddef>
#include <string>

namespace Station {

struct WebFile {
    const char* path;  // "/index.html"
    const char* type;  // its Content-Type
    const unsigned char* data;
    size_t size;
};

// The file served under path; null when there is none.
const WebFile* FindWebFile(const std::string& path);

}  // namespace Station
