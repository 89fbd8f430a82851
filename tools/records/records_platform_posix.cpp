// SPDX-License-Identifier: Apache-2.0
// Random bytes from OpenSSL; the host name from gethostname.
#include <openssl/rand.h>
#include <unistd.h>

#include <string>

#include "job_facts.h"
#include "records_platform.h"

namespace Records {

bool RandomBytes(unsigned char* out, size_t count) { return RAND_bytes(out, static_cast<int>(count)) == 1; }

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

}  // namespace Records
