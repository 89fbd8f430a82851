// SPDX-License-Identifier: Apache-2.0
// tarn_cmd's per-device identities: the layout (--identity=FILE, or
// identity.json beside the program) and each device's identity answered
// from the job records' identity pools. Without a layout nothing changes.
#pragma once

#include <memory>
#include <string>

#include "cmd_options.h"
#include "provisioner.h"

class ConsoleIdentity {
public:
    ConsoleIdentity() = default;
    ~ConsoleIdentity();
    ConsoleIdentity(const ConsoleIdentity&) = delete;
    ConsoleIdentity& operator=(const ConsoleIdentity&) = delete;

    // Reads the layout, if there is one, and opens the records' pools for
    // it. False, with the fault printed, when the layout is refused, there
    // are no records to keep identities in, or the records refuse its pools.
    bool Prepare(const CmdOptions& options);
    // Gives the library this console's answers for the burn to come.
    bool Install() const;
    // Once the package is loaded: whether it has the CODE member of the
    // layout's partition and the layout fits that member's image. False,
    // with the fault printed, when not; true without a layout.
    bool FitsLoadedPackage() const;
    // The identity last given to a device (serial number, MAC addresses),
    // as its job's record keeps it; empty before one is given.
    void LastGiven(std::string& serial, std::string& macs) const;

private:
    std::unique_ptr<Identity::Provisioner> _provisioner;
};
