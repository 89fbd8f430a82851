// SPDX-License-Identifier: Apache-2.0
// The device's flash: named partitions described by a small JSON file,
// optionally kept as files so that what was written reads back across runs.
//
//   {"partitions": [{"id": "calibration", "size": 65536},
//                   {"id": "app", "size": "0x100000", "fill": 0, "file": "app.bin"}]}
//
// "fill" is the byte an untouched partition holds (default 0xFF, erased);
// "file" is initial content, relative to the description's directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Sim {

struct Partition {
    std::string id;
    std::vector<uint8_t> data;
    uint64_t bytesWritten = 0;  // by write requests since the simulator started
    uint64_t version = 0;       // bumped on every change, so checksums are only redone when needed
};

class Flash {
public:
    // An empty description path gives the built-in layout.
    static std::optional<Flash> Load(const std::string& descriptionFile, const std::string& persistDir,
                                     std::string& error);

    Partition* Find(const std::string& id);
    void Remove(const std::string& id);
    void Erase(Partition& part);
    void EraseAll();
    // Saves a partition to the persistence directory (if there is one).
    void Persist(const Partition& part);
    void PersistAll();
    const std::vector<Partition>& partitions() const { return _partitions; }

    // Ids name files: only letters, digits, '_', '-' and '.', at most 36 characters.
    static bool IsValidId(const std::string& id);

private:
    std::vector<Partition> _partitions;
    std::string _persistDir;
};

}  // namespace Sim
