// SPDX-License-Identifier: Apache-2.0
// The entry types of a burn list, the steps a job runs for them and the
// waits for a device's answer, as enumerations with their fixed values:
// each step's name, each wait's time-out, and per entry type its steps,
// handshake attempts and packet length. The tables live in
// burn_steps.cpp, where the build refuses a value without its row.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace Burn {

// The package member types a burn knows, parsed once when the burn list is
// made. Unknown (any other text) has no steps: its entry ends the job.
// Unknown stays the last one.
enum class EntryType : uint8_t {
    Init,
    Patch,
    Mdl,
    Code,
    DumpFlash,
    Reset,
    Sysoff,
    Erase,
    Dl,
    Eip,
    Fs,
    ErasePart,
    Unknown
};

// The operations a job runs for an entry, one action each (burn_action*.cpp).
enum class Step : uint8_t {
    HandshakeROM,
    HandshakeMDL,
    Download32,
    Download64x,
    Download64,
    DownloadFS,
    LaunchMDL,
    LaunchPatch,
    Reset,
    Sysoff,
    PowerOff,
    ReadUID,
    DumpFlash,
    ChangeBaud,
    UpdatePtable,
    Erase,
    Dummy,
    EndProcess,
    CheckPtable,
    BackupCali,
    ErasePart,
    SendSsp,
    TakeIdentity,  // the device's identity image from the caller, before anything is written
};

// The waits for the device's answer to one request of a step, each with its
// own time-out: the handshakes and connect, the start, data and end requests
// of downloads ("Burn"), read-backs ("Dump") and calibration saves
// ("Backup"), and the steps that are one request.
enum class Wait : uint8_t {
    HandshakeROM,
    HandshakeMDL,
    Connect,
    PowerOff,
    ReadUID,
    CheckPtable,
    ChangeBaud,
    Erase,
    UpdatePtable,
    LaunchPatch,
    LaunchMDL,
    Reset,  // also the "Sysoff" step's
    EndProcess,
    StartBurn,
    MidstBurn,
    EndedBurn,
    StartDump,
    MidstDump,
    EndedDump,
    StartBackup,
    MidstBackup,
    EndedBackup,
};

// Where the data bytes per packet of an entry type come from.
enum class PacketSetting : uint8_t { Fixed, MdlSize, CodeSize };

struct PacketLength {
    PacketSetting setting = PacketSetting::Fixed;
    uint32_t bytes = 0;  // when Fixed
};

// The type a package member's "type" text names, compared exactly.
EntryType EntryTypeOf(std::string_view text);
// The package's text of a type; "" for Unknown.
const char* EntryTypeName(EntryType type);
// The steps of an entry type, in order, before the settings add theirs.
std::initializer_list<Step> BaseSteps(EntryType type);
// Handshake attempts of an entry type (0: until answered or stopped).
int32_t HandshakeAttempts(EntryType type);
PacketLength PacketLengthOf(EntryType type);
// The settings key of a packet length that follows the settings ("MdlSize",
// "CodeSize").
const char* PacketSettingKey(PacketSetting setting);

// A step's name as the log, the observers and the station see it.
const char* StepName(Step step);
// A wait's time-out in milliseconds (0: the request is only sent).
uint32_t TimeoutMs(Wait wait);

}  // namespace Burn
