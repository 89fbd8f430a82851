// SPDX-License-Identifier: Apache-2.0
#include "provisioner.h"

#include "identity_pools.h"
#include "identity_stamp.h"

namespace Identity {

Provisioner::Provisioner(Layout layout, std::unique_ptr<Records::RecordDb> db, std::string station)
    : _layout(std::move(layout)), _station(std::move(station)), _db(std::move(db)), _store(*_db) {}

std::unique_ptr<Provisioner> Provisioner::Open(Layout layout, std::unique_ptr<Records::RecordDb> db,
                                               std::string station, std::string& error) {
    if (!db) {
        error = "provisioning needs job records";
        return nullptr;
    }
    std::unique_ptr<Provisioner> provisioner(new Provisioner(std::move(layout), std::move(db), std::move(station)));
    if (!provisioner->_store.UsePools(PoolsOf(provisioner->_layout), error)) return nullptr;
    return provisioner;
}

Answer Provisioner::ImageFor(const std::string& uid, const std::vector<uint8_t>& templ) {
    Answer answer;
    // A template that cannot take the layout is refused before any value is
    // bound to the device.
    if (!FitsImage(_layout, templ.size(), answer.refusal)) return answer;
    Records::TakenIdentity taken;
    {
        const std::lock_guard<std::mutex> hold(_lock);
        taken = _store.Take(uid, _station);
    }
    if (taken.end != Records::TakenIdentity::End::kTaken) {
        answer.ranOut = taken.end == Records::TakenIdentity::End::kExhausted;
        if (answer.ranOut) _ranOut = true;
        answer.refusal =
            answer.ranOut ? taken.error : "the identity of the device cannot be taken from the records: " + taken.error;
        return answer;
    }
    const Values values = ValuesOf(taken.values);
    auto image = Stamp(_layout, templ, values, answer.refusal);
    if (!image) return answer;
    for (const Field& field : _layout.fields) {
        if (!field.TakesValues()) continue;
        const std::string text = ValueText(field, values.at(field.name));
        answer.texts.emplace_back(field.name, text);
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
