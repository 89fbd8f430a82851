// SPDX-License-Identifier: Apache-2.0
// The fixed tables of a burn: per entry type its text, steps, handshake
// attempts and packet length; per step its name; per wait its time-out.
// The switches name every value (the build treats a missing case as an
// error); the type table is checked against its enumeration below.
#include "burn/burn_steps.h"

#include <iterator>

namespace Burn {
namespace {

// One row per entry type. The steps member only refers to its array; since the table is a
// namespace-scope constant, those arrays last as long as the program and copies of the list stay
// usable.
struct TypeRow {
    EntryType type;
    const char* name;
    std::initializer_list<Step> steps;
    int32_t attempts;
    // The byte count matters only when the setting is Fixed; otherwise BurnPlan::ChunkSize takes
    // the length from the plan's settings.
    PacketLength packet;
};

constexpr PacketLength kFixed256{PacketSetting::Fixed, 256};
// The 0 is a filler: ChunkSize returns settings.codeSize for this row and never reads it.
constexpr PacketLength kCodeSize{PacketSetting::CodeSize, 0};

// The downloader entry ("DL") gets the settings' steps added in the plan.
constexpr TypeRow kTypes[] = {
    {EntryType::Init, "INIT", {Step::HandshakeROM}, 0, kFixed256},
    {EntryType::Patch, "PATCH", {Step::Download32, Step::LaunchPatch}, 3, {PacketSetting::Fixed, 70}},
    {EntryType::Mdl, "MDL", {Step::Download32, Step::LaunchMDL, Step::HandshakeMDL}, 3, {PacketSetting::Fixed, 50}},
    {EntryType::Code, "CODE", {Step::Download64}, 3, kCodeSize},
    {EntryType::DumpFlash, "DUMPFLASH", {Step::DumpFlash}, 3, kCodeSize},
    {EntryType::Reset, "RESET", {Step::Reset}, 3, kFixed256},
    {EntryType::Sysoff, "SYSOFF", {Step::Sysoff}, 3, kFixed256},
    {EntryType::Erase, "ERASE", {Step::Erase}, 3, kFixed256},
    {EntryType::Dl,
     "DL",
     {Step::Download32, Step::LaunchMDL, Step::HandshakeMDL, Step::ReadUID, Step::CheckPtable, Step::ChangeBaud,
      Step::DumpFlash, Step::UpdatePtable},
     3,
     {PacketSetting::MdlSize, 0}},
    {EntryType::Eip, "EIP", {Step::Download32}, 3, kFixed256},
    {EntryType::Fs, "FS", {Step::DownloadFS}, 3, kCodeSize},
    {EntryType::ErasePart, "ERASEPART", {Step::ErasePart}, 3, kFixed256},
    {EntryType::Unknown, "", {}, 3, kFixed256},
};

// Evaluated while compiling. Swapping the Patch and Mdl rows, for example, puts type 2 at index 1
// and yields false.
constexpr bool RowsInTypeOrder() {
    for (size_t i = 0; i < std::size(kTypes); ++i) {
        if (static_cast<size_t>(kTypes[i].type) != i) return false;
    }
    return true;
}
// The order check alone would accept a table cut short at its end, so the count is compared too:
// 13 rows, with Unknown as value 12. Unknown has to stay the last enumerator, because a type
// placed after it would have no row and go unnoticed here.
static_assert(std::size(kTypes) == static_cast<size_t>(EntryType::Unknown) + 1 && RowsInTypeOrder(),
              "every entry type has its row, in the order of the enumeration");

// Indexes without a range check, so type must be an enumerator; a number cast from elsewhere has
// to be checked first.
const TypeRow& RowOf(EntryType type) { return kTypes[static_cast<size_t>(type)]; }

}  // namespace

// Exact, case-sensitive match: "MDL" stops at the third row, while "mdl" matches none and becomes
// Unknown, a type without steps.
EntryType EntryTypeOf(std::string_view text) {
    for (const TypeRow& row : kTypes) {
        if (text == row.name) return row.type;
    }
    return EntryType::Unknown;
}

const char* EntryTypeName(EntryType type) { return RowOf(type).name; }

// StepsOf copies this list before adding to it. For Dl it inserts relative to ReadUID and
// ChangeBaud, so that row must keep both: the identity step goes one past the position found for
// ReadUID.
std::initializer_list<Step> BaseSteps(EntryType type) { return RowOf(type).steps; }

int32_t HandshakeAttempts(EntryType type) { return RowOf(type).attempts; }

// Patch gives a fixed 70, whereas Dl gives MdlSize with 0 bytes, which ChunkSize turns into
// settings.mdlSize.
PacketLength PacketLengthOf(EntryType type) { return RowOf(type).packet; }

const char* PacketSettingKey(PacketSetting setting) {
    switch (setting) {
        case PacketSetting::Fixed: return "";
        case PacketSetting::MdlSize: return "MdlSize";
        case PacketSetting::CodeSize: return "CodeSize";
    }
    // Reached only by a value outside the enumeration. A default label instead would hide a
    // missing case from the compiler.
    return "";
}

const char* StepName(Step step) {
    switch (step) {
        case Step::HandshakeROM: return "HandshakeROM";
        case Step::HandshakeMDL: return "HandshakeMDL";
        case Step::Download32: return "Download32";
        case Step::Download64x: return "Download64x";
        case Step::Download64: return "Download64";
        case Step::DownloadFS: return "DownloadFS";
        case Step::LaunchMDL: return "LaunchMDL";
        case Step::LaunchPatch: return "LaunchPatch";
        case Step::Reset: return "Reset";
        case Step::Sysoff: return "Sysoff";
        case Step::PowerOff: return "PowerOff";
        case Step::ReadUID: return "ReadUID";
        case Step::DumpFlash: return "DumpFlash";
        case Step::ChangeBaud: return "ChangeBaud";
        case Step::UpdatePtable: return "UpdatePtable";
        case Step::Erase: return "Erase";
        case Step::Dummy: return "Dummy";
        case Step::EndProcess: return "EndProcess";
        case Step::CheckPtable: return "CheckPtable";
        case Step::BackupCali: return "BackupCali";
        case Step::ErasePart: return "ErasePart";
        case Step::SendSsp: return "SendSsp";
        case Step::TakeIdentity: return "TakeIdentity";
    }
    return "";
}

// Milliseconds. Burn waits get a minute in each phase; dump and backup waits get one only in the
// middle, with 3 seconds at either end.
uint32_t TimeoutMs(Wait wait) {
    switch (wait) {
        case Wait::HandshakeROM: return 8;  // per attempt; the ROM is asked again and again
        case Wait::HandshakeMDL: return 30000;
        case Wait::Connect: return 3000;
        case Wait::PowerOff: return 30000;
        case Wait::ReadUID: return 30000;
        case Wait::CheckPtable: return 30000;
        case Wait::ChangeBaud: return 1000;
        case Wait::Erase: return 60000;
        case Wait::UpdatePtable: return 60000;
        case Wait::LaunchPatch: return 10000;
        case Wait::LaunchMDL: return 10000;
        case Wait::Reset: return 0;  // the device restarts or powers down without answering
        case Wait::EndProcess: return 1000;
        case Wait::StartBurn: return 60000;
        case Wait::MidstBurn: return 60000;
        case Wait::EndedBurn: return 60000;
        case Wait::StartDump: return 3000;
        case Wait::MidstDump: return 60000;
        case Wait::EndedDump: return 3000;
        case Wait::StartBackup: return 3000;
        case Wait::MidstBackup: return 60000;
        case Wait::EndedBackup: return 3000;
    }
    // Same number as Wait::Reset, so a caller cannot tell an out-of-range value from a wait of
    // zero.
    return 0;
}

}  // namespace Burn
