// SPDX-License-Identifier: Apache-2.0
#include "protocol/partition_form.h"

#include <algorithm>

#include "support/byte_order.h"

namespace Package {
namespace {

// Converts a partition's id and size to and from the fixed 88-byte form. Both directions share
// this offset: 36 units of 2 bytes put the size at byte 72.
constexpr size_t kSizeOffset = 2 * kMaxPartitionIdLength;

}  // namespace

PartitionForm EncodePartitionForm(const std::string& id, uint64_t size) {
    // Zeroed first, so "ap" gives 61 00 70 00 and the zero units after it end the id.
    PartitionForm form{};
    const size_t length = std::min(id.size(), kMaxPartitionIdLength);
    for (size_t i = 0; i < length; ++i) form[2 * i] = static_cast<uint8_t>(id[i]);
    Support::PutLe64(form.data() + kSizeOffset, size);
    return form;
}

bool DecodePartitionForm(const uint8_t* payload, size_t len, std::string& id, uint64_t& size) {
    if (len != kPartitionFormSize) return false;
    id.clear();
    // A full 36-character id has no zero unit; the loop bound ends it.
    for (size_t i = 0; i < kMaxPartitionIdLength; ++i) {
        const uint16_t unit = Support::GetLe16(payload + 2 * i);
        if (unit == 0) break;
        id += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    size = Support::GetLe64(payload + kSizeOffset);
    return true;
}

}  // namespace Package
