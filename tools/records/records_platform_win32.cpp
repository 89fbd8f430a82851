// SPDX-License-Identifier: Apache-2.0
// Random bytes from CNG (bcrypt); the host name is the computer's name.
#include <windows.h>
// bcrypt needs the types of windows.h first.
#include <bcrypt.h>

#include <string>

#include "job_facts.h"
#include "records_platform.h"

namespace Records {

bool RandomBytes(unsigned char* out, size_t count) {
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::string HostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size) || size == 0) return "localhost";
    return std::string(name, size);
}

}  // namespace Records
