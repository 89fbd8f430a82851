// SPDX-License-Identifier: Apache-2.0
// The caller's identity callback as the burn plan's identity source.
#pragma once

#include <string>

#include "burn/burn_plan.h"
#include "tarn_api.h"

namespace Api {

// The plan part for partition with callback; none for an empty partition.
Burn::IdentityPlan IdentityPlanOf(const std::string& partition, IdentityCallback callback);

}  // namespace Api
