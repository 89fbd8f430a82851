// SPDX-License-Identifier: Apache-2.0
// The process-wide controller shared by both export families.
#pragma once

#include "controller/controller.h"

namespace Api {

Controller::TarnController& TheController();

}  // namespace Api
