// SPDX-License-Identifier: Apache-2.0
// The project (package members and read-back list) as the JSON-message
// exports show it and as a front end sends it back.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/controller.h"

namespace Api {

// A project request: what a front end wants burned or built.
struct ProjectRequest {
    std::string newPkgPath;  // empty when the request has none
    std::string project;
    std::vector<BuildPkg::PkgFileInfo> build;  // empty when the request has no "Project_build"
    std::vector<BuildPkg::PkgFileInfo> dump;   // empty when the request has no "Project_dump"
    // "Verify": read back every Nth device's partitions (0 none, 1 all).
    std::optional<uint32_t> verifyEvery;
};

// The request read whole; empty when it is not JSON, or a member is missing
// or is not text where text belongs.
std::optional<ProjectRequest> ReadProjectRequest(const char* request);

// Adds "Project_build" and "Project_dump" from the controller's package state.
void AddProjectPayload(cJSON* reply, const Controller::TarnController& controller);

}  // namespace Api
