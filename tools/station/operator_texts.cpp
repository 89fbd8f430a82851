// SPDX-License-Identifier: Apache-2.0
// Popup identifiers of the library turned into instructions for the operator.
#include "operator_texts.h"

#include <map>

namespace Station {

// The table is built once, on the first call. No popup gives no text, so an empty result means
// there is nothing to tell the operator.
std::string OperatorText(const std::string& popup) {
    static const std::map<std::string, std::string> kTexts = {
        {"Msg_Popup_01", "calibration backup cut short: keep this device apart, burn it again"},
        {"Msg_Popup_02", "partition table differs from the package: needs a full erase"},
        {"Msg_Popup_03", "device missed an earlier production station"},
        {"Msg_Popup_04", "device did not switch to download mode: plug it in again"},
        {"Msg_Popup_05", "port could not be opened: plug the device in again"},
    };
    if (popup.empty()) return "";
    auto found = kTexts.find(popup);
    // An identifier missing from the table is still passed on: Msg_Popup_09 becomes "see
    // Msg_Popup_09".
    return found != kTexts.end() ? found->second : "see " + popup;
}

}  // namespace Station
