// SPDX-License-Identifier: Apache-2.0
// The identity step: the caller turns the template of the identity
// partition into the device's own image once the device's UID is known.
// Nothing has been written to the device yet, so a refusal leaves it as it
// came; the image is kept for the partition's download and read back there.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "burn/burn_action.h"
#include "support/console.h"
#include "support/error_code.h"
#include "support/path_text.h"
#include "support/regular_file.h"

namespace Burn {
namespace {

// An identity partition holds a few numbers; a template above this is not one.
constexpr uint64_t kLargestTemplate = 16u << 20;

}  // namespace

bool BurnAction::TakeIdentity(BurnFileItem& /*item*/) {
    if (StopRequested()) return false;
    const IdentityPlan& identity = _plan->identity;
    const auto member = std::find_if(_plan->work.begin(), _plan->work.end(),
                                     [&](const BurnFileItem& entry) { return identity.Writes(entry); });
    std::string refusal;
    std::string bytes;
    if (member == _plan->work.end()) {
        refusal = "the package has no CODE member for partition " + identity.partition;
    } else if (Support::ReadRegularFile(Support::PathFromText(member->path), bytes, kLargestTemplate) !=
                   Support::FileCheck::kRegular ||
               bytes.empty()) {
        refusal = "the template of partition " + identity.partition + " cannot be read (1 byte to 16 MiB)";
    }
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    if (refusal.empty() && !identity.source(_port, _cmd.Uid(), image, refusal)) {
        if (refusal.empty()) refusal = "refused by the caller";
    } else if (refusal.empty() && image.size() != bytes.size()) {
        refusal = "the caller's image has " + std::to_string(image.size()) + " bytes, the template " +
                  std::to_string(bytes.size());
    }
    if (!refusal.empty()) {
        const std::string text = fmt::format("[COM {}] IDENTITY REFUSED: {}", _port, refusal);
        SPDLOG_ERROR("{}", text);
        Support::PrintLine(text);
        static_cast<void>(_cmd.Fail(Errors::PCK_ERR_IDENTITY, "TakeIdentity", refusal));
        return false;
    }
    _values->identityImage = std::move(image);
    return true;
}

}  // namespace Burn
