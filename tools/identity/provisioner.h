// SPDX-License-Identifier: Apache-2.0
// What a front end answers when a job asks for a device's identity image:
// the device's values from the records' identity store, stamped into the
// template. One provisioner serves every port of a process; its answers
// may be asked for from several threads at once.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "identity_layout.h"
#include "identity_source.h"
#include "record_db.h"

namespace Identity {

struct Answer {
    bool given = false;                   // image holds the device's identity
    std::vector<uint8_t> image;
    // given: each value-taking field's name and its text ("SN00000001",
    // "02:00:00:00:00:00 02:00:00:00:00:01"), in layout order, for records;
    // otherwise the reason of the refusal.
    std::vector<std::pair<std::string, std::string>> texts;
    std::string refusal;
    // given: what the records keep of them: the serial number (the text of
    // the layout's first text field) and the MAC fields' addresses,
    // space-separated in layout order; empty when the layout has none.
    std::string serial;
    std::string macs;
    bool fresh = false;                   // the values were taken now, not found bound
    bool ranOut = false;                  // refused: a pool has no value left for the device
};

// How a notice of an identity conflict begins.
inline constexpr const char* kConflictMark = "IDENTITY CONFLICT:";

class Provisioner {
public:
    // db is a connection of this provisioner alone, its tables current.
    // Nothing, with error, when the records hold the layout's pools
    // described otherwise.
    static std::unique_ptr<Provisioner> Open(Layout layout, std::unique_ptr<Records::RecordDb> db,
                                             std::string station, std::string& error);
    // Line mode for a station: identities from leases of the line database
    // at target, kept in leaseFile, devices a lease (see IdentityLease).
    static std::unique_ptr<Provisioner> OpenLeased(Layout layout, const std::string& target,
                                                   const std::string& leaseFile, uint64_t devices, std::string station,
                                                   std::string& error);

    // The identity image of the device uid: its values stamped into the
    // template. Refused (given false) when a pool has run out, the records
    // fail or the template does not fit the layout; nothing is bound then.
    Answer ImageFor(const std::string& uid, const std::vector<uint8_t>& templ);

    // The layout it stamps; its partition is the one whose image it answers.
    const Layout& Stamped() const { return _layout; }
    const std::string& Partition() const { return _layout.partition; }
    // What the operator should be told since the last call: in line mode
    // the server gone or back, and identity conflicts.
    std::vector<std::string> TakeNotices() { return _source->TakeNotices(); }

private:
    Provisioner(Layout layout, std::unique_ptr<Records::RecordDb> db, std::unique_ptr<Records::IdentitySource> source,
                std::string station);
    static std::unique_ptr<Provisioner> Started(std::unique_ptr<Provisioner> provisioner, std::string& error);

    const Layout _layout;
    const std::string _station;
    std::mutex _lock;                        // the source serves one take at a time
    std::unique_ptr<Records::RecordDb> _db;  // the source's database, when it has one of its own
    std::unique_ptr<Records::IdentitySource> _source;
};

}  // namespace Identity
