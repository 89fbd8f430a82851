// SPDX-License-Identifier: Apache-2.0
#include "identity_stamp.h"

#include <algorithm>
#include <cstring>

#include "mac_address.h"
#include "support/byte_order.h"
#include "support/crc32.h"

namespace Identity {
namespace {

// Builds a device's image in two passes over a copy of the template: text and mac fields from the
// given values first, then the CRC fields over the stamped bytes. The writers work on raw pointers
// without bounds checks, so Stamp runs FitsImage before any of them. Counter serves both WriteText
// and ValueText, so records show a counter formed the same way as in the image.
std::string Counter(const Field& field, uint64_t value) {
    std::string digits = std::to_string(value);
    // Pads but never cuts: with prefix SN and 8 digits, 1 gives SN00000001, while a nine-digit
    // number keeps all nine.
    if (digits.size() < field.digits) digits.insert(0, field.digits - digits.size(), '0');
    return field.prefix + digits;
}

void WriteText(const Field& field, uint64_t value, uint8_t* at) {
    const std::string text = Counter(field, value);
    // Zeroing the whole field first leaves no template bytes behind a shorter text; a text that
    // fills the field gets no closing NUL.
    std::fill(at, at + field.size, uint8_t{0});
    std::memcpy(at, text.data(), std::min<size_t>(text.size(), field.size));
}

void WriteMacs(const Field& field, uint64_t first, uint8_t* at) {
    for (unsigned i = 0; i < field.count; ++i) {
        const uint64_t mac = first + i;
        // The highest byte goes first, with shifts from 40 down to 0; at then stands at the next
        // address.
        for (int byte = 0; byte < 6; ++byte) *at++ = static_cast<uint8_t>(mac >> (8 * (5 - byte)));
    }
}

void WriteCrc(const Field& field, uint8_t* image) {
    const uint32_t crc = Support::Crc32(0, image + field.from, field.to - field.from);
    Support::PutLe32(image + field.offset, crc);
}

}  // namespace

std::optional<std::vector<uint8_t>> Stamp(const Layout& layout, const std::vector<uint8_t>& image,
                                          const Values& values, std::string& error) {
    if (!FitsImage(layout, image.size(), error)) return std::nullopt;
    std::vector<uint8_t> stamped = image;
    for (const Field& field : layout.fields) {
        if (!field.TakesValues()) continue;
        const auto value = values.find(field.name);
        if (value == values.end()) {
            error = "no value for field " + Quoted(field.name);
            return std::nullopt;
        }
        if (field.kind == FieldKind::kText) {
            WriteText(field, value->second, stamped.data() + field.offset);
        } else {
            WriteMacs(field, value->second, stamped.data() + field.offset);
        }
    }
    // A CRC range may cover stamped values, so this pass comes second. A CRC that covers another
    // CRC field sees its final bytes only if that field stands earlier in the layout.
    for (const Field& field : layout.fields) {
        if (field.kind == FieldKind::kCrc32) WriteCrc(field, stamped.data());
    }
    return stamped;
}

std::string ValueText(const Field& field, uint64_t value) {
    if (field.kind == FieldKind::kText) return Counter(field, value);
    std::string text;
    for (unsigned i = 0; i < field.count; ++i) text += (i ? " " : "") + MacText(value + i);
    return text;
}

}  // namespace Identity
