// SPDX-License-Identifier: Apache-2.0
// The records' tables: created when missing, brought up to the current
// version in place when an older one is found.
#pragma once

#include <memory>
#include <string>

#include "record_db.h"

namespace Records {

// Version 1 kept no attempt number; version 2 counts the jobs of each UID;
// version 3 keeps whether a job was read back; version 4 adds the pools of
// per-device identities; version 5 keeps the library's account of a failure;
// version 6 the signer and identity of each job; version 7 the stations'
// leases of identities and the values that are void.
constexpr int kSchemaVersion = 7;

// False with the reason when the tables cannot be made current (a newer
// version than this program knows is refused, not touched).
[[nodiscard]] bool EnsureSchema(RecordDb& db, std::string& error);

// db with its tables made current; null otherwise, with error naming
// shown (the store as it may be shown). Also null with the reason kept
// when db is null.
std::unique_ptr<RecordDb> WithSchema(std::unique_ptr<RecordDb> db, const std::string& shown, std::string& error);

// The tables of version 1, for tests of the upgrade.
[[nodiscard]] bool CreateVersion1(RecordDb& db, std::string& error);

}  // namespace Records
