// SPDX-License-Identifier: Apache-2.0
// bench_loadpkg PKG: loads PKG once with TARN_API_LoadPkg (check and
// extraction into the work directory, which is the current directory) and
// prints the seconds it took; then removes the unpacked files.
#include <chrono>
#include <cstdio>

#include "tarn_api.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bench_loadpkg PKG\n", stderr);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool loaded = TARN_API_LoadPkg(argv[1], "");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    TARN_API_Exit();
    if (!loaded) {
        std::fputs("TARN_API_LoadPkg failed\n", stderr);
        return 1;
    }
    std::printf("%.3f\n", took.count());
    return 0;
}
