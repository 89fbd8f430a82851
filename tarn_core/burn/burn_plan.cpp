// SPDX-License-Identifier: Apache-2.0
// The step list of each entry type with the steps the settings add, the
// packet lengths that follow the settings, and the burn list split into
// work and read-back.
#include "burn/burn_plan.h"

#include <algorithm>

namespace Burn {
namespace {

std::vector<Step> StepsOf(EntryType type, const PlanSettings& settings, bool identity) {
    std::vector<Step> steps = BaseSteps(type);
    if (type == EntryType::Mdl && settings.mdlChangeBaud) steps.push_back(Step::ChangeBaud);
    if (type != EntryType::Dl) return steps;
    // The identity is asked for as soon as the UID is known: a refusal
    // leaves the device as it was.
    if (identity) steps.insert(std::find(steps.begin(), steps.end(), Step::ReadUID) + 1, Step::TakeIdentity);
    // The downloader entry also saves calibration, erases, powers off USB
    // charging and sends the SSP record, as the settings ask, right before
    // its baud change and read-backs.
    std::vector<Step> added;
    if (settings.backupCali) added.push_back(Step::BackupCali);
    if (settings.eraseAll) added.push_back(Step::Erase);
    if (settings.usbChargeOff) added.push_back(Step::PowerOff);
    added.push_back(Step::SendSsp);
    steps.insert(std::find(steps.begin(), steps.end(), Step::ChangeBaud), added.begin(), added.end());
    return steps;
}

}  // namespace

uint32_t BurnPlan::ChunkSize(EntryType type) const {
    const PacketLength length = PacketLengthOf(type);
    switch (length.setting) {
        case PacketSetting::Fixed: return length.bytes;
        case PacketSetting::MdlSize: return settings.mdlSize;
        case PacketSetting::CodeSize: return settings.codeSize;
    }
    return 0;
}

std::shared_ptr<const BurnPlan> MakeBurnPlan(PlanSettings settings, uint64_t caliSize, uint64_t factorySize,
                                             std::vector<BurnFileItem> files, IdentityPlan identity) {
    auto plan = std::make_shared<BurnPlan>();
    const bool identities = !identity.partition.empty();
    for (size_t type = 0; type < plan->steps.size(); ++type) {
        plan->steps[type] = StepsOf(static_cast<EntryType>(type), settings, identities);
    }
    plan->identity = std::move(identity);
    plan->settings = std::move(settings);
    plan->caliSize = caliSize;
    plan->factorySize = factorySize;
    for (BurnFileItem& file : files) {
        (file.type == EntryType::DumpFlash ? plan->readBack : plan->work).push_back(file);
    }
    return plan;
}

}  // namespace Burn
