// SPDX-License-Identifier: Apache-2.0
// The table of Setting.json's keys, in the order of the Key enumeration.
#include "setting/setting_keys.h"

#include <cstddef>
#include <iterator>

namespace Setting {
namespace {

// Ties each key to its name and its member of Values through member pointers, so one lookup serves
// numbers and texts alike. The three helpers build the entries and leave exactly one of the two
// pointers set, which TextOf relies on to choose the member.
constexpr KeyEntry Number(const char* name, int32_t Values::*member) { return {name, member, nullptr, true}; }
constexpr KeyEntry Text(const char* name, std::string Values::*member) { return {name, nullptr, member, true}; }
constexpr KeyEntry SavedOnly(const char* name, int32_t Values::*member) { return {name, member, nullptr, false}; }

// EntryOf uses the Key value as an index, so an entry must stand at its key's position. The size
// is left open so that the check below counts the real entries.
const KeyEntry kKeys[] = {
    Number("AutoDL", &Values::autoDL),
    Number("BackupCali", &Values::backupCali),
    Number("OverwriteCaliFile", &Values::overwriteCaliFile),
    Number("Baud", &Values::baud),
    Text("BurnPortFilter", &Values::burnPortFilter),
    Text("CheckStation", &Values::checkStation),
    Number("EraseAll", &Values::eraseAll),
    Number("Level", &Values::level),
    Number("LogFileSize", &Values::logFileSize),
    Number("LogFileNum", &Values::logFileNum),
    Text("PkgPath", &Values::pkgPath),
    Number("ResetAfterBurn", &Values::resetAfterBurn),
    Number("ShowLumoDumpPage", &Values::showLumoDumpPage),
    Number("ShutDown", &Values::shutDown),
    Number("UartBurn", &Values::uartBurn),
    Number("UsbChargeOff", &Values::usbChargeOff),
    Number("MdlSize", &Values::mdlSize),
    Number("CodeSize", &Values::codeSize),
    Number("SaveCali", &Values::saveCali),
    Number("MdlChangeBaud", &Values::mdlChangeBaud),
    SavedOnly("InsertCustomVerInfo", &Values::insertCustomVerInfo),
    Text("CustomVerInfo", &Values::customVerInfo),
    Number("UILan", &Values::uiLan),
};
// UILan is 22, so 23 entries are required. This catches a missing or extra entry, but not two
// swapped ones; a key added after UILan must also become kLastKey.
static_assert(std::size(kKeys) == static_cast<size_t>(kLastKey) + 1, "one table entry per key");

}  // namespace

const KeyEntry& EntryOf(Key key) { return kKeys[static_cast<size_t>(key)]; }

std::string TextOf(const Values& values, Key key) {
    const KeyEntry& entry = EntryOf(key);
    // A null text pointer marks a number: logFileSize at its default gives "50".
    return entry.text ? values.*entry.text : std::to_string(values.*entry.number);
}

}  // namespace Setting
