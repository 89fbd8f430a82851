// SPDX-License-Identifier: Apache-2.0
// The keys of Setting.json: the typed value that holds them and the one
// table that names them, for loading, saving and the JSON family's view.
#pragma once

#include <cstdint>
#include <string>

namespace Setting {

struct Values {
    int32_t autoDL = 0;
    int32_t backupCali = 0;
    int32_t overwriteCaliFile = 0;
    int32_t baud = 0;
    int32_t eraseAll = 0;
    int32_t level = 0;
    int32_t logFileSize = 50;
    int32_t logFileNum = 5;
    int32_t resetAfterBurn = 0;
    int32_t showLumoDumpPage = 0;
    int32_t shutDown = 0;
    int32_t uartBurn = 0;
    int32_t usbChargeOff = 0;
    int32_t mdlSize = 0;
    int32_t codeSize = 0;
    int32_t saveCali = 0;
    int32_t mdlChangeBaud = 0;
    int32_t insertCustomVerInfo = 0;  // saved, never loaded
    int32_t uiLan = 0;
    std::string burnPortFilter;
    std::string checkStation;
    std::string pkgPath;
    std::string customVerInfo;
};

enum class Key {
    AutoDL,
    BackupCali,
    OverwriteCaliFile,
    Baud,
    BurnPortFilter,
    CheckStation,
    EraseAll,
    Level,
    LogFileSize,
    LogFileNum,
    PkgPath,
    ResetAfterBurn,
    ShowLumoDumpPage,
    ShutDown,
    UartBurn,
    UsbChargeOff,
    MdlSize,
    CodeSize,
    SaveCali,
    MdlChangeBaud,
    InsertCustomVerInfo,
    CustomVerInfo,
    UILan,
};

constexpr Key kLastKey = Key::UILan;

// A key's name in Setting.json and its member: a number or a text. The
// table lists the keys in the order a load visits them.
struct KeyEntry {
    const char* name;
    int32_t Values::*number;  // null for a text
    std::string Values::*text;
    bool loaded;  // false: saved, never read from the file
};

const KeyEntry& EntryOf(Key key);

// A key's value as Setting.json writes it: numbers in decimal.
std::string TextOf(const Values& values, Key key);

}  // namespace Setting
