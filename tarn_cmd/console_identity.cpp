// SPDX-License-Identifier: Apache-2.0
// The library asks on its job thread through a C callback: the one
// provisioner of the process answers it.
#include "console_identity.h"

#include <iostream>
#include <mutex>

#include "job_facts.h"
#include "library_answer.h"
#include "record_sink.h"
#include "support/path_text.h"
#include "tarn_api.h"

namespace {

Identity::Provisioner* g_provisioner = nullptr;
// Written on the library's job thread, read by the main thread after the job.
std::mutex g_givenLock;
std::string g_givenSerial, g_givenMacs;

int AnswerIdentity(unsigned /*port*/, const char* uid, unsigned char* image, unsigned size, char* refusal,
                   unsigned refusalLength) {
    if (!g_provisioner) return 1;
    const Identity::Answer answer = g_provisioner->ImageFor(uid, std::vector<uint8_t>(image, image + size));
    if (Identity::ToLibrary(answer, image, size, refusal, refusalLength) != 0) return 1;
    {
        const std::lock_guard<std::mutex> hold(g_givenLock);
        g_givenSerial = answer.serial;
        g_givenMacs = answer.macs;
    }
    // One write: the library's progress lines come from another thread.
    // Names and texts come from the layout file: quoted, so no byte of them
    // passes for a line of its own.
    std::string line = "[IDENTITY]";
    for (const auto& [field, text] : answer.texts) line += " " + Identity::Quoted(field) + ": " + Identity::Quoted(text);
    std::cout << line + "\n" << std::flush;
    return 0;
}

}  // namespace

ConsoleIdentity::~ConsoleIdentity() {
    if (g_provisioner == _provisioner.get()) g_provisioner = nullptr;
}

bool ConsoleIdentity::Prepare(const CmdOptions& options) {
    const auto programDir = Support::PathFromText(options.exePath).parent_path();
    const auto path = options.identity.empty() ? programDir / "identity.json" : Support::PathFromText(options.identity);
    std::error_code ec;
    if (options.identity.empty() && !std::filesystem::exists(path, ec)) return true;
    std::string error;
    // With a trust store beside Setting.json, the layout must be signed like a
    // package: nobody widens a pool on the line PC.
    auto layout =
        Identity::ReadLayoutFile(path, error, BuildPkg::TrustStore::Load(programDir / BuildPkg::kTrustStoreDirName));
    if (!layout) {
        std::cout << "[IDENTITY] the layout is refused, no device is burned: " << error << std::endl;
        return false;
    }
    if (options.records.empty()) {
        std::cout << "[IDENTITY] identities are kept in the job records: give --records= with "
                  << Support::TextFromPath(path) << std::endl;
        return false;
    }
    std::unique_ptr<Records::RecordDb> db = Records::OpenForReading(options.records, error);
    const std::string station = options.station.empty() ? Records::HostName() : options.station;
    if (db) _provisioner = Identity::Provisioner::Open(std::move(*layout), std::move(db), station, error);
    if (!_provisioner) {
        std::cout << "[IDENTITY] no device is burned: " << error << std::endl;
        return false;
    }
    g_provisioner = _provisioner.get();
    return true;
}

bool ConsoleIdentity::Install() const {
    if (!_provisioner) return true;
    return TARN_API_SetIdentitySource(_provisioner->Partition().c_str(), AnswerIdentity);
}

bool ConsoleIdentity::FitsLoadedPackage() const {
    if (!_provisioner) return true;
    const std::string& partition = _provisioner->Partition();
    unsigned long long size = 0;
    std::string error;
    if (TARN_API_GetCodeSize(partition.c_str(), &size)) {
        if (Identity::FitsImage(_provisioner->Stamped(), size, error)) return true;
    } else {
        error = "the package has no CODE member of partition " + Identity::Quoted(partition) +
                " to take the identity's template from";
    }
    std::cout << "[IDENTITY] the layout is refused, no device is burned: " << error << std::endl;
    return false;
}

void ConsoleIdentity::LastGiven(std::string& serial, std::string& macs) const {
    const std::lock_guard<std::mutex> hold(g_givenLock);
    serial = g_givenSerial;
    macs = g_givenMacs;
}
