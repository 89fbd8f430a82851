// What the records take from the operating system: random bytes for job
// ids and SHA-256 for the package's digest (the host name is declared in
// job_facts.h). OpenSSL on Linux, CNG on Windows.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace Records {

// count bytes from the system's random source; false when it has none.
bool RandomBytes(unsigned char* out, size_t count);

class Sha256 {
public:
    static constexpr size_t kSize = 32;
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Add(const void* data, size_t size);
    std::array<unsigned char, kSize> Finish();

private:
    struct State;  // the platform's hash object
    std::unique_ptr<State> _state;
};

}  // namespace Records
