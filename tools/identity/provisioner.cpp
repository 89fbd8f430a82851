// SPDX-License-Identifier: Apache-2.0
#include "provisioner.h"

#include <algorithm>

#include "identity_pools.h"
#include "identity_stamp.h"
#include "identity_store.h"

namespace Identity {

namespace {

// A conflict on one line; the UID is device text, so it is quoted.
std::string ConflictText(const Layout& layout, const Records::IdentityConflict& conflict) {
    // PoolsOf names each pool after its field, so the conflict's pool leads back to the field that
    // can format its values. A pool the layout lacks is shown as a bare number.
    const auto field = std::find_if(layout.fields.begin(), layout.fields.end(),
                                    [&](const Field& f) { return f.name == conflict.pool; });
    auto shown = [&](uint64_t value) {
        return field == layout.fields.end() ? std::to_string(value) : ValueText(*field, value);
    };
    std::string line = std::string(kConflictMark) + " the device " + Quoted(conflict.uid) + " was given " +
                       Quoted(conflict.pool) + " " + shown(conflict.voided) + " by station " + conflict.voidedBy +
                       " at " + conflict.voidedAt;
    // Without a kept value the device is left with none, and the line ends here; kept is
    // dereferenced only after this return.
    if (!conflict.kept) {
        return line +
               ", a value that was void already; it is void still, the device holds no identity of the"
               " records and is given a new one when it is burned again";
    }
    return line + " and " + shown(*conflict.kept) + " by station " + conflict.keptBy + " at " + conflict.keptAt +
           "; it holds the newer, " + shown(*conflict.kept) + ", and " + shown(conflict.voided) +
           " is void (never given again)";
}

}  // namespace

// Members are destroyed in the reverse of their declared order, so _source goes before _db and a
// store does not outlive its database. Keep _db declared first.
Provisioner::Provisioner(Layout layout, std::unique_ptr<Records::RecordDb> db,
                         std::unique_ptr<Records::IdentitySource> source, std::string station)
    : _layout(std::move(layout)), _station(std::move(station)), _db(std::move(db)), _source(std::move(source)) {}

std::unique_ptr<Provisioner> Provisioner::Open(Layout layout, std::unique_ptr<Records::RecordDb> db,
                                               std::string station, std::string& error) {
    // The store is built from *db, so a null pointer has to be turned away before that.
    if (!db) {
        error = "provisioning needs job records";
        return nullptr;
    }
    // Built while db still owns the database. Moving the pointer afterwards leaves the database
    // object at the same address, so a reference to it stays valid.
    auto store = std::make_unique<Records::IdentityStore>(*db);
    return Started(std::unique_ptr<Provisioner>(
                       new Provisioner(std::move(layout), std::move(db), std::move(store), std::move(station))),
                   error);
}

std::unique_ptr<Provisioner> Provisioner::OpenLeased(Layout layout, const std::string& target,
                                                     const std::string& leaseFile, uint64_t devices,
                                                     std::string station, std::string& error) {
    // The callback captures its own copy of the layout, so it still works after layout has been
    // moved into the provisioner below.
    auto shown = [layout](const Records::IdentityConflict& conflict) { return ConflictText(layout, conflict); };
    auto lease = Records::MakeIdentityLease(target, leaseFile, station, devices, shown, error);
    if (!lease) return nullptr;
    return Started(
        std::unique_ptr<Provisioner>(new Provisioner(std::move(layout), nullptr, std::move(lease), std::move(station))),
        error);
}

// Both ways of opening end here, so a provisioner is handed out only after its source has accepted
// the layout's pools. If UsePools refuses, the provisioner is destroyed and the caller gets null
// with the error.
std::unique_ptr<Provisioner> Provisioner::Started(std::unique_ptr<Provisioner> provisioner, std::string& error) {
    if (!provisioner->_source->UsePools(PoolsOf(provisioner->_layout), error)) return nullptr;
    return provisioner;
}

// given becomes true only at the very end, so each early return reads as a refusal, with its
// reason in refusal.
Answer Provisioner::ImageFor(const std::string& uid, const std::vector<uint8_t>& templ) {
    Answer answer;
    // A template that cannot take the layout is refused before any value is
    // bound to the device.
    if (!FitsImage(_layout, templ.size(), answer.refusal)) return answer;
    Records::TakenIdentity taken;
    {
        // The lock covers the take alone. Stamping uses local data and the const layout, so other
        // threads need not wait for it.
        const std::lock_guard<std::mutex> hold(_lock);
        taken = _source->Take(uid, _station);
    }
    if (taken.end != Records::TakenIdentity::End::kTaken) {
        // ranOut sets an exhausted pool apart from other failures and passes on the source's own
        // message; the others get a prefix telling that the take failed.
        answer.ranOut = taken.end == Records::TakenIdentity::End::kExhausted;
        answer.refusal =
            answer.ranOut ? taken.error : "the identity of the device cannot be taken from the records: " + taken.error;
        return answer;
    }
    const Values values = ValuesOf(taken.values);
    auto image = Stamp(_layout, templ, values, answer.refusal);
    if (!image) return answer;
    for (const Field& field : _layout.fields) {
        if (!field.TakesValues()) continue;
        // at does not throw here, because Stamp has already found a value for each of these
        // fields.
        const std::string text = ValueText(field, values.at(field.name));
        answer.texts.emplace_back(field.name, text);
        // Addresses of several mac fields join into one list, while only the first text field
        // becomes the serial; later text fields appear in texts alone.
        if (field.kind == FieldKind::kMac) {
            answer.macs += (answer.macs.empty() ? "" : " ") + text;
        } else if (answer.serial.empty()) {
            answer.serial = text;
        }
    }
    answer.image = std::move(*image);
    answer.fresh = taken.fresh;
    answer.given = true;
    return answer;
}

}  // namespace Identity
