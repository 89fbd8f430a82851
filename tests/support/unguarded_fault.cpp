// SPDX-License-Identifier: Apache-2.0
// Faults on a thread that has no guard while the main thread sits inside
// one: the guard must not swallow it, the process must end as it would
// without any guard.
#include <sys/mman.h>

#include <thread>

#include "support/crash_guard.h"

int main() {
    // Whatever the guard answers, reaching the end of main is the failure.
    static_cast<void>(Support::RunGuarded("UnguardedFaultMain", [] {
        std::thread([] {
            void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(page) = 1;
        }).join();
    }));
    return 0;
}
