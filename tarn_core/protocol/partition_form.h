// SPDX-License-Identifier: Apache-2.0
// The 88-byte form in which requests name a partition: 36 UTF-16 units of
// id (each the byte of an ASCII id, high byte 0; the rest zero), the size
// as u64, then 8 zero bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Package {

constexpr size_t kPartitionFormSize = 88;
constexpr size_t kMaxPartitionIdLength = 36;

using PartitionForm = std::array<uint8_t, kPartitionFormSize>;

// The id must be at most kMaxPartitionIdLength bytes; longer ids are cut.
PartitionForm EncodePartitionForm(const std::string& id, uint64_t size);

// Reads a form back: the id up to its first zero unit (units above 0x7F
// read as '?') and the size. False when len is not the form's size.
[[nodiscard]] bool DecodePartitionForm(const uint8_t* payload, size_t len, std::string& id, uint64_t& size);

}  // namespace Package
