// Random bytes and SHA-256 from OpenSSL; the host name from gethostname.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "job_facts.h"
#include "records_platform.h"

namespace Records {

bool RandomBytes(unsigned char* out, size_t count) { return RAND_bytes(out, static_cast<int>(count)) == 1; }

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : _state(std::make_unique<State>()) {
    if (!_state->context || EVP_DigestInit_ex(_state->context, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() = default;

void Sha256::Add(const void* data, size_t size) { EVP_DigestUpdate(_state->context, data, size); }

std::array<unsigned char, Sha256::kSize> Sha256::Finish() {
    std::array<unsigned char, kSize> sum{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(_state->context, sum.data(), &length);
    return sum;
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

}  // namespace Records
