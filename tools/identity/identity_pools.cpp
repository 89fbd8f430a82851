// SPDX-License-Identifier: Apache-2.0
#include "identity_pools.h"

#include "mac_address.h"

namespace Identity {

// Links a layout to the records' identity store: fields that take values go out as pools with
// their range, step and a readable description, and the values the store gives come back keyed by
// pool name, which is the field name Stamp looks up.
std::vector<Records::IdentityPool> PoolsOf(const Layout& layout) {
    std::vector<Records::IdentityPool> pools;
    for (const Field& field : layout.fields) {
        // A crc32 field is computed from the image, so it has no pool.
        if (!field.TakesValues()) continue;
        const bool mac = field.kind == FieldKind::kMac;
        std::string range = mac ? MacText(field.first) + " to " + MacText(field.last) + ", " +
                                      std::to_string(field.count) + " a device"
                                : ValueText(field, field.first) + " to " + ValueText(field, field.last);
        pools.push_back({field.name, mac ? "mac" : "text", field.first, field.last, field.Step(),
                         "field " + Quoted(field.name) + " (" + range + ")"});
    }
    return pools;
}

Values ValuesOf(const std::vector<Records::IdentityValue>& taken) {
    Values values;
    for (const auto& value : taken) values[value.pool] = value.value;
    return values;
}

}  // namespace Identity
