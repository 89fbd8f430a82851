// SPDX-License-Identifier: Apache-2.0
// A layout's fields as pools of the records' identity store, and the values
// the store gives as the values a stamp writes.
#pragma once

#include <vector>

#include "identity_layout.h"
#include "identity_stamp.h"
#include "identity_store.h"

namespace Identity {

// One pool per field that takes values, named by the field.
std::vector<Records::IdentityPool> PoolsOf(const Layout& layout);

Values ValuesOf(const std::vector<Records::IdentityValue>& taken);

}  // namespace Identity
