// Random bytes and SHA-256 from CNG (bcrypt); the host name is the
// computer's name.
#include <windows.h>
// bcrypt needs the types of windows.h first.
#include <bcrypt.h>

#include <stdexcept>
#include <string>

#include "job_facts.h"
#include "records_platform.h"

namespace Records {

bool RandomBytes(unsigned char* out, size_t count) {
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : _state(std::make_unique<State>()) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&_state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(_state->algorithm, &_state->hash, nullptr, 0, nullptr, 0, 0))) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() = default;

// The callers hand pieces of at most 64 KiB.
void Sha256::Add(const void* data, size_t size) {
    BCryptHashData(_state->hash, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(size), 0);
}

std::array<unsigned char, Sha256::kSize> Sha256::Finish() {
    std::array<unsigned char, kSize> sum{};
    BCryptFinishHash(_state->hash, sum.data(), kSize, 0);
    return sum;
}

std::string HostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size) || size == 0) return "localhost";
    return std::string(name, size);
}

}  // namespace Records
