// SPDX-License-Identifier: Apache-2.0
// The callback fills the template in place and writes its reason into a
// buffer of ours, so nothing crosses the boundary that either side must free.
#include "api/identity_source.h"

#include <cstring>
#include <limits>

namespace Api {
namespace {

constexpr unsigned kRefusalLength = 512;

}  // namespace

Burn::IdentityPlan IdentityPlanOf(const std::string& partition, IdentityCallback callback) {
    if (partition.empty() || !callback) return {};
    auto source = [callback](int port, const std::string& uid, std::vector<uint8_t>& image, std::string& refusal) {
        if (image.size() > std::numeric_limits<unsigned int>::max()) return false;
        char reason[kRefusalLength] = {};
        const int answer = callback(static_cast<unsigned>(port), uid.c_str(), image.data(),
                                    static_cast<unsigned>(image.size()), reason, kRefusalLength);
        if (answer == 0) return true;
        reason[kRefusalLength - 1] = '\0';
        refusal = reason;
        return false;
    };
    return {partition, source};
}

}  // namespace Api
