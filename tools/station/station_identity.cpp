// SPDX-License-Identifier: Apache-2.0
// The library asks on each port's job thread through a C callback: the one
// StationIdentity of the process answers it.
#include "station_identity.h"

#include <atomic>

#include "identity_layout.h"
#include "library_answer.h"
#include "record_sink.h"
#include "support/path_text.h"

namespace Station {
namespace {

std::atomic<StationIdentity*> g_identity{nullptr};

int AnswerIdentity(unsigned port, const char* uid, unsigned char* image, unsigned size, char* refusal,
                   unsigned refusalLength) {
    StationIdentity* identity = g_identity.load();
    return identity ? identity->Answer(port, uid, image, size, refusal, refusalLength) : 1;
}

}  // namespace

std::unique_ptr<StationIdentity> StationIdentity::Open(const std::string& file, const BuildPkg::TrustStore& store,
                                                       const std::string& recordsTarget, const Lease& lease,
                                                       const std::string& station,
                                                       const std::map<std::string, uint64_t>& codeSizes,
                                                       std::function<void()> wake, std::string& error) {
    std::optional<Identity::Layout> layout = Identity::ReadLayoutFile(Support::PathFromText(file), error, store);
    if (!layout) return nullptr;
    const auto templ = codeSizes.find(layout->partition);
    if (templ == codeSizes.end()) {
        error = file + ": the package has no CODE member of partition " + Identity::Quoted(layout->partition) +
                " to take the identity's template from";
        return nullptr;
    }
    if (!Identity::FitsImage(*layout, templ->second, error)) {
        error = file + ": " + error;
        return nullptr;
    }
    std::unique_ptr<Identity::Provisioner> provisioner;
    if (Records::IsServerTarget(recordsTarget)) {
        provisioner = Identity::Provisioner::OpenLeased(std::move(*layout), recordsTarget, lease.file, lease.devices,
                                                        station, error);
    } else {
        std::unique_ptr<Records::RecordDb> db = Records::OpenForReading(recordsTarget, error);
        if (!db) {
            error = "the identities' records cannot be opened: " + error;
            return nullptr;
        }
        provisioner = Identity::Provisioner::Open(std::move(*layout), std::move(db), station, error);
    }
    if (!provisioner) {
        error = file + ": " + error;
        return nullptr;
    }
    return std::unique_ptr<StationIdentity>(
        new StationIdentity(std::move(provisioner), std::move(wake)));
}

StationIdentity::StationIdentity(std::unique_ptr<Identity::Provisioner> provisioner, std::function<void()> wake)
    : _provisioner(std::move(provisioner)), _wake(std::move(wake)) {}

StationIdentity::~StationIdentity() {
    StationIdentity* self = this;
    g_identity.compare_exchange_strong(self, nullptr);
}

bool StationIdentity::Install(const JsonFamily& api, std::string& error) {
    g_identity = this;
    const std::string request = "{\"partition_id\":" + Identity::Quoted(_provisioner->Partition()) + "}";
    const Reply reply = api.IdentitySource(request.c_str(), AnswerIdentity);
    if (reply.kind == Reply::kNone) return true;
    error = reply.kind == Reply::kText ? reply.text : "the library caught a fault";
    return false;
}

int StationIdentity::Answer(unsigned port, const char* uid, unsigned char* image, unsigned size, char* refusal,
                            unsigned refusalLength) {
    const Identity::Answer answer = _provisioner->ImageFor(uid, std::vector<uint8_t>(image, image + size));
    const int result = Identity::ToLibrary(answer, image, size, refusal, refusalLength);
    bool ranOutNow = false;
    {
        const std::lock_guard<std::mutex> hold(_lock);
        if (result == 0) {
            Given& given = _given[port];
            given.uid = uid;
            given.identity.fields = answer.texts;
            given.identity.macs = answer.macs;
            given.identity.serial = answer.serial;
        } else if (answer.ranOut && _ranOut.empty()) {
            _ranOut = answer.refusal;
            ranOutNow = true;
        }
    }
    if (ranOutNow) _wake();
    return result;
}

GivenIdentity StationIdentity::TakeGiven(unsigned port, const std::string& uid) {
    const std::lock_guard<std::mutex> hold(_lock);
    const auto given = _given.find(port);
    if (given == _given.end() || given->second.uid != uid) return {};
    GivenIdentity identity = std::move(given->second.identity);
    _given.erase(given);
    return identity;
}

std::vector<std::string> StationIdentity::Notices() { return _provisioner->TakeNotices(); }

std::string StationIdentity::RanOut() const {
    const std::lock_guard<std::mutex> hold(_lock);
    return _ranOut;
}

}  // namespace Station
