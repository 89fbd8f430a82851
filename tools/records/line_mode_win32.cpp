// SPDX-License-Identifier: Apache-2.0
// Line mode in the Windows build: it has no PostgreSQL client, so a
// postgresql:// target is refused before any device is burned, as a store
// that cannot be written is.
#include "identity_source.h"
#include "record_sink.h"

namespace Records {
namespace {

constexpr const char* kAbsent = "PostgreSQL line databases are not part of the Windows build";

class AbsentLineSink : public RecordSink {
public:
    bool Ready(std::string& error) override {
        error = kAbsent;
        return false;
    }
    bool Write(const JobRecord&, std::string& error) override { return Ready(error); }
    std::string Where() const override { return "a PostgreSQL server (not part of the Windows build)"; }
};

}  // namespace

std::unique_ptr<RecordSink> MakeLineSink(const std::string&, const std::string&) {
    return std::make_unique<AbsentLineSink>();
}

std::unique_ptr<RecordDb> OpenLineDatabase(const std::string&, std::string& error) {
    error = kAbsent;
    return nullptr;
}

std::unique_ptr<IdentitySource> MakeIdentityLease(const std::string&, const std::string&, const std::string&, uint64_t,
                                                  ConflictShown, std::string& error) {
    error = kAbsent;
    return nullptr;
}

}  // namespace Records
