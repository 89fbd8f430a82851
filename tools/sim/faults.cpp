// SPDX-License-Identifier: Apache-2.0
// Matching requests against the fault rules, and the rule syntax.
#include "faults.h"

#include <cerrno>
#include <cstdlib>

namespace Sim {

// Turns rule texts into FaultRule values and folds the rules that match a request into one
// ReplyFault. Rules are applied in list order: flags add up, while a later error or extra reply
// replaces an earlier one. The caller does the counting and passes nth, so the plan itself keeps
// no state between requests.
ReplyFault FaultPlan::ForRequest(uint16_t code, uint32_t nth) const {
    ReplyFault fault;
    for (const FaultRule& rule : rules) {
        if (rule.code != code || (rule.nth != 0 && rule.nth != nth)) continue;
        switch (rule.kind) {
            case FaultKind::Drop: fault.drop = true; break;
            case FaultKind::Corrupt: fault.corrupt = true; break;
            // Delays add up: matching rules of 100 and 250 give 350 ms.
            case FaultKind::Delay: fault.delayMs += rule.value; break;
            case FaultKind::Error: fault.errorCode = static_cast<uint16_t>(rule.value); break;
            case FaultKind::Extra:
                fault.extraCode = static_cast<uint16_t>(rule.value);
                fault.extraPlacement = rule.placement;
                break;
            case FaultKind::Unplug: fault.unplug = true; break;
        }
    }
    return fault;
}

std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max) {
    // strtoull would accept a sign or a leading space, and would turn -1 into a huge value.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > max) return std::nullopt;
    return value;
}

std::optional<FaultRule> ParseFaultRule(FaultKind kind, const std::string& text, std::string& error) {
    std::vector<std::string> fields;
    size_t start = 0;
    // Empty fields are kept, so "1::5" yields an empty middle field that ParseNumber refuses.
    for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
        fields.push_back(text.substr(start, colon - start));
    fields.push_back(text.substr(start));

    FaultRule rule;
    rule.kind = kind;
    // The place is looked for only behind a code and a value. In "5:before" the word stays in the
    // value field and is reported as a bad value.
    if (kind == FaultKind::Extra && fields.size() > 2) {
        const std::string& place = fields.back();
        if (place == "after" || place == "before" || place == "after-apart" || place == "before-apart") {
            rule.placement = ExtraPlacement{place.rfind("before", 0) == 0, place.find("-apart") != std::string::npos};
            fields.pop_back();
        }
    }
    bool needsValue = kind == FaultKind::Delay || kind == FaultKind::Error || kind == FaultKind::Extra;
    size_t minFields = needsValue ? 2 : 1;
    if (fields.size() < minFields || fields.size() > minFields + 1) {
        error = kind == FaultKind::Extra ? "expected CODE[:N]:VALUE[:PLACE]"
                : needsValue             ? "expected CODE[:N]:VALUE"
                                         : "expected CODE[:N]";
        return std::nullopt;
    }
    auto code = ParseNumber(fields[0], 0xFFFF);
    if (!code) {
        error = "bad request code '" + fields[0] + "'";
        return std::nullopt;
    }
    rule.code = static_cast<uint16_t>(*code);
    // The optional count shows only in the number of fields. For a delay, "0x7E:2:500" has three,
    // so nth is 2 and the value 500; "0x7E:500" has two, and nth stays 1.
    if (fields.size() > minFields) {
        auto nth = ParseNumber(fields[1], 0xFFFFFFFF);
        if (!nth) {
            error = "bad request number '" + fields[1] + "'";
            return std::nullopt;
        }
        rule.nth = static_cast<uint32_t>(*nth);
    }
    if (needsValue) {
        auto value =
            ParseNumber(fields.back(), kind == FaultKind::Error || kind == FaultKind::Extra ? 0xFFFF : 0xFFFFFFFF);
        if (!value) {
            error = "bad value '" + fields.back() + "'";
            return std::nullopt;
        }
        rule.value = static_cast<uint32_t>(*value);
    }
    return rule;
}

}  // namespace Sim
