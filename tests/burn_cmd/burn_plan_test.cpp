// SPDX-License-Identifier: Apache-2.0
// The plan of a burn: time-outs, retries, packet lengths, the step list of
// each entry type with the settings that shape them, and the burn list
// split into work and read-back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "burn/burn_plan.h"

namespace {

using Steps = std::vector<std::string>;
using Burn::PlanSettings;

std::shared_ptr<const Burn::BurnPlan> PlanOf(const PlanSettings& settings, std::vector<Burn::BurnFileItem> files = {}) {
    return Burn::MakeBurnPlan(settings, 0, 0, std::move(files));
}

TEST(BurnPlan, TimeOutsRetriesAndPacketLengths) {
    PlanSettings settings;
    settings.mdlSize = 2048;
    settings.codeSize = 4096;
    const auto plan = PlanOf(settings);
    const std::pair<const char*, uint32_t> timeouts[] = {
        {"HandshakeROM", 8},     {"handshakerom", 1000}, {"HandshakeMDL", 30000}, {"Connect", 3000},
        {"ChangeBaud", 1000},    {"Erase", 60000},       {"MidstBackup", 60000},  {"Reset", 0},
        {"LaunchPatch", 10000},  {"LaunchMDL", 10000},   {"Sysoff", 1000},        {"", 1000}};
    for (const auto& [step, ms] : timeouts) EXPECT_EQ(plan->TimeoutMs(step), ms) << step;
    EXPECT_EQ(plan->Retries("INIT"), 0);
    EXPECT_EQ(plan->Retries("init"), 3);
    EXPECT_EQ(plan->Retries("DL"), 3);
    const std::pair<const char*, uint32_t> lengths[] = {{"PATCH", 70}, {"MDL", 50},         {"DL", 2048},  {"CODE", 4096},
                                                        {"FS", 4096},  {"DUMPFLASH", 4096}, {"INIT", 256}, {"code", 256}};
    for (const auto& [type, length] : lengths) EXPECT_EQ(plan->ChunkSize(type), length) << type;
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
    for (const auto& [type, steps] : cases) EXPECT_EQ(plan->Steps(type), steps) << type;
}

TEST(BurnPlan, SettingsAddTheirSteps) {
    PlanSettings all;
    all.backupCali = all.eraseAll = all.usbChargeOff = all.mdlChangeBaud = true;
    const auto plan = PlanOf(all);
    EXPECT_EQ(plan->Steps("DL"), (Steps{"Download32", "LaunchMDL", "HandshakeMDL", "ReadUID", "CheckPtable",
                                        "BackupCali", "Erase", "PowerOff", "SendSsp", "ChangeBaud", "DumpFlash",
                                        "UpdatePtable"}));
    EXPECT_EQ(plan->Steps("MDL"), (Steps{"Download32", "LaunchMDL", "HandshakeMDL", "ChangeBaud"}));
    PlanSettings backupOnly;
    backupOnly.backupCali = true;
    EXPECT_EQ(PlanOf(backupOnly)->Steps("DL")[5], "BackupCali");
    EXPECT_EQ(PlanOf(backupOnly)->Steps("DL")[6], "SendSsp");
}

TEST(BurnPlan, ReadBackEntriesAreSetAside) {
    std::vector<Burn::BurnFileItem> files(4);
    files[0].type = "DL";
    files[1].type = "DUMPFLASH";
    files[1].part_id = "app";
    files[2].type = "CODE";
    files[3].type = "DUMPFLASH";
    files[3].part_id = "data";
    const auto plan = PlanOf(PlanSettings{}, files);
    ASSERT_EQ(plan->work.size(), 2u);
    EXPECT_EQ(plan->work[0].type, "DL");
    EXPECT_EQ(plan->work[1].type, "CODE");
    ASSERT_EQ(plan->readBack.size(), 2u);
    EXPECT_EQ(plan->readBack[0].part_id, "app");
    EXPECT_EQ(plan->readBack[1].part_id, "data");
}

}  // namespace
