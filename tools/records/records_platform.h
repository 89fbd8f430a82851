// SPDX-License-Identifier: Apache-2.0
// What the records take from the operating system: random bytes for job
// ids (the host name is declared in job_facts.h). OpenSSL and gethostname
// on Linux, CNG and the computer's name on Windows.
#pragma once

#include <cstddef>

namespace Records {

// count bytes from the system's random source; false when it has none.
bool RandomBytes(unsigned char* out, size_t count);

}  // namespace Records
