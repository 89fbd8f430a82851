// SPDX-License-Identifier: Apache-2.0
// The plan of a burn and its fixed tables: time-outs, retries, packet
// lengths, the step list of each entry type (from its package text) with the
// settings that shape them, and the burn list split into work and read-back.
#include "burn/burn_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "burn/burn_steps.h"

namespace {

using Steps = std::vector<std::string>;
using Burn::EntryType;
using Burn::EntryTypeOf;
using Burn::PlanSettings;
using Burn::Wait;

std::shared_ptr<const Burn::BurnPlan> PlanOf(const PlanSettings& settings, std::vector<Burn::BurnFileItem> files = {}) {
    return Burn::MakeBurnPlan(settings, 0, 0, std::move(files));
}

// The steps of a type as the log and the observers name them.
Steps NamesOf(const std::vector<Burn::Step>& steps) {
    Steps names;
    for (const Burn::Step step : steps) names.emplace_back(Burn::StepName(step));
    return names;
}

TEST(BurnPlan, TimeOutsRetriesAndPacketLengths) {
    PlanSettings settings;
    settings.mdlSize = 2048;
    settings.codeSize = 4096;
    const auto plan = PlanOf(settings);
    // A misspelt key ("handshakerom", "Sysoff", "") used to get 1000 ms
    // without a word; a wait that is not in the table no longer compiles.
    // "EndProcess" was the one step that got that 1000 ms: it keeps it.
    const std::pair<Wait, uint32_t> timeouts[] = {
        {Wait::HandshakeROM, 8},     {Wait::HandshakeMDL, 30000}, {Wait::Connect, 3000},    {Wait::PowerOff, 30000},
        {Wait::ReadUID, 30000},      {Wait::CheckPtable, 30000},  {Wait::ChangeBaud, 1000}, {Wait::Erase, 60000},
        {Wait::UpdatePtable, 60000}, {Wait::LaunchPatch, 10000},  {Wait::LaunchMDL, 10000}, {Wait::Reset, 0},
        {Wait::EndProcess, 1000},    {Wait::StartBurn, 60000},    {Wait::MidstBurn, 60000}, {Wait::EndedBurn, 60000},
        {Wait::StartDump, 3000},     {Wait::MidstDump, 60000},    {Wait::EndedDump, 3000},  {Wait::StartBackup, 3000},
        {Wait::MidstBackup, 60000},  {Wait::EndedBackup, 3000}};
    for (const auto& [wait, ms] : timeouts) EXPECT_EQ(Burn::TimeoutMs(wait), ms) << static_cast<int>(wait);
    EXPECT_EQ(Burn::HandshakeAttempts(EntryTypeOf("INIT")), 0);
    EXPECT_EQ(Burn::HandshakeAttempts(EntryTypeOf("init")), 3);
    EXPECT_EQ(Burn::HandshakeAttempts(EntryTypeOf("DL")), 3);
    const std::pair<const char*, uint32_t> lengths[] = {{"PATCH", 70},  {"MDL", 50},  {"DL", 2048},
                                                        {"CODE", 4096}, {"FS", 4096}, {"DUMPFLASH", 4096},
                                                        {"INIT", 256},  {"code", 256}};
    for (const auto& [type, length] : lengths) EXPECT_EQ(plan->ChunkSize(EntryTypeOf(type)), length) << type;
}

TEST(BurnPlan, StepListsOfEveryType) {
    const auto plan = PlanOf(PlanSettings{});
    const std::pair<const char*, Steps> cases[] = {
        {"INIT", {"HandshakeROM"}},
        {"PATCH", {"Download32", "LaunchPatch"}},
        {"MDL", {"Download32", "LaunchMDL", "HandshakeMDL"}},
        {"CODE", {"Download64"}},
        {"DUMPFLASH", {"DumpFlash"}},
        {"RESET", {"Reset"}},
        {"SYSOFF", {"Sysoff"}},
        {"ERASE", {"Erase"}},
        {"DL",
         {"Download32", "LaunchMDL", "HandshakeMDL", "ReadUID", "CheckPtable", "SendSsp", "ChangeBaud", "DumpFlash",
          "UpdatePtable"}},
        {"EIP", {"Download32"}},
        {"FS", {"DownloadFS"}},
        {"ERASEPART", {"ErasePart"}},
        {"code", {}},
        {"", {}},
    };
    for (const auto& [type, steps] : cases) {
        EXPECT_EQ(NamesOf(plan->Steps(EntryTypeOf(type))), steps) << type;
        // The type's text is the package's, as it was read.
        if (!steps.empty()) {
            EXPECT_STREQ(Burn::EntryTypeName(EntryTypeOf(type)), type);
        }
    }
}

TEST(BurnPlan, SettingsAddTheirSteps) {
    PlanSettings all;
    all.backupCali = all.eraseAll = all.usbChargeOff = all.mdlChangeBaud = true;
    const auto plan = PlanOf(all);
    EXPECT_EQ(NamesOf(plan->Steps(EntryType::Dl)),
              (Steps{"Download32", "LaunchMDL", "HandshakeMDL", "ReadUID", "CheckPtable", "BackupCali", "Erase",
                     "PowerOff", "SendSsp", "ChangeBaud", "DumpFlash", "UpdatePtable"}));
    EXPECT_EQ(NamesOf(plan->Steps(EntryType::Mdl)), (Steps{"Download32", "LaunchMDL", "HandshakeMDL", "ChangeBaud"}));
    PlanSettings backupOnly;
    backupOnly.backupCali = true;
    EXPECT_EQ(NamesOf(PlanOf(backupOnly)->Steps(EntryType::Dl))[5], "BackupCali");
    EXPECT_EQ(NamesOf(PlanOf(backupOnly)->Steps(EntryType::Dl))[6], "SendSsp");
}

TEST(BurnPlan, ReadBackEntriesAreSetAside) {
    std::vector<Burn::BurnFileItem> files(4);
    files[0].type = EntryType::Dl;
    files[1].type = EntryType::DumpFlash;
    files[1].part_id = "app";
    files[2].type = EntryType::Code;
    files[3].type = EntryType::DumpFlash;
    files[3].part_id = "data";
    const auto plan = PlanOf(PlanSettings{}, files);
    ASSERT_EQ(plan->work.size(), 2u);
    EXPECT_EQ(plan->work[0].type, EntryType::Dl);
    EXPECT_EQ(plan->work[1].type, EntryType::Code);
    ASSERT_EQ(plan->readBack.size(), 2u);
    EXPECT_EQ(plan->readBack[0].part_id, "app");
    EXPECT_EQ(plan->readBack[1].part_id, "data");
}

}  // namespace
