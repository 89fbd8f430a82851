// tarn_cmd: burns one device on one port, or rewrites a package, by driving
// the direct exports of tarn_core.
#include <cstdio>

#include "tarn_api.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::puts("1.2.001");
    return -1;
}
