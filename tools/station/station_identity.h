// SPDX-License-Identifier: Apache-2.0
// The station's per-device identities: the layout (identity.json in the
// configuration directory, or --identity=FILE), each job's identity
// answered from the job records' pools through the JSON family, and what
// each port's job was given, for its end. Without a layout nothing changes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "json_family.h"
#include "provisioner.h"
#include "station_event.h"

namespace Station {

class StationIdentity {
public:
    // With a line database, identities come from leases of it: the
    // station's own file of them, and how many devices a lease serves.
    struct Lease {
        std::string file;
        uint64_t devices = 0;
    };

    // The layout in file, signed by a key of store while the store exists,
    // checked against the package's template (the image size of its CODE
    // member of the layout's partition, from codeSizes), its pools opened in
    // the records at recordsTarget for station. Null, with the fault in
    // error, when any of it is refused. wake rouses the main thread once a
    // pool has run out.
    static std::unique_ptr<StationIdentity> Open(const std::string& file, const BuildPkg::TrustStore& store,
                                                 const std::string& recordsTarget, const Lease& lease,
                                                 const std::string& station,
                                                 const std::map<std::string, uint64_t>& codeSizes,
                                                 std::function<void()> wake, std::string& error);
    ~StationIdentity();
    StationIdentity(const StationIdentity&) = delete;
    StationIdentity& operator=(const StationIdentity&) = delete;

    // From the next BURN_START on, every job asks this station for its
    // identity; false with the library's reason.
    bool Install(const JsonFamily& api, std::string& error);

    // Job thread: the device uid's image on port into image.
    int Answer(unsigned port, const char* uid, unsigned char* image, unsigned size, char* refusal,
               unsigned refusalLength);

    // Main thread: the identity given to uid's job on port, forgotten
    // thereby; empty when it was given none.
    GivenIdentity TakeGiven(unsigned port, const std::string& uid);
    // Which pool ran out, with its range; empty while none has.
    std::string RanOut() const;
    // Main thread: what the operator should be told since the last call (in
    // line mode the server gone or back, and identity conflicts).
    std::vector<std::string> Notices();

private:
    StationIdentity(std::unique_ptr<Identity::Provisioner> provisioner, std::function<void()> wake);

    struct Given {
        std::string uid;
        GivenIdentity identity;
    };

    std::unique_ptr<Identity::Provisioner> _provisioner;
    const std::function<void()> _wake;
    mutable std::mutex _lock;
    std::map<unsigned, Given> _given;  // by port, until the job's end takes it
    std::string _ranOut;
};

}  // namespace Station
