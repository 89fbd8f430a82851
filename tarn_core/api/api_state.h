// SPDX-License-Identifier: Apache-2.0
// The process-wide controller shared by both export families.
#pragma once

#include <string>

#include "controller/controller.h"

namespace Api {

Controller::TarnController& TheController();

// The controller's package load for either family. A folder that cannot be
// made (no space, no permission) is its error, with the system's reason,
// rather than an exception that would reach the crash guard.
Errors::Failure LoadPackage(const std::string& pkg_path, int mode, const std::string& dump_selection = {});

}  // namespace Api
