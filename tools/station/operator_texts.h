// SPDX-License-Identifier: Apache-2.0
// The station's own words for the popups the library names: the library
// holds no texts for them, a front end does.
#pragma once

#include <string>

namespace Station {

// A short instruction for the operator; empty for no popup.
std::string OperatorText(const std::string& popup);

}  // namespace Station
