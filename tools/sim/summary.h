// SPDX-License-Identifier: Apache-2.0
// What the device received, kept for tests and written as JSON: requests in
// order, handshakes and connects per stage, downloads into RAM, what each
// partition holds, baud changes, erases and the SSP record, and when the port
// was attached, first heard from and each partition written, for benchmarks.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flash.h"

namespace Sim {

struct RamDownload {
    uint64_t address = 0;
    uint64_t size = 0;
    uint64_t received = 0;
    uint32_t crc32 = 0;
};

// Readings of the monotonic clock (CLOCK_MONOTONIC) in nanoseconds, which
// other processes on the machine can compare with their own.
inline uint64_t MonotonicNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

struct PartitionWriteTimes {
    std::string id;
    uint64_t bytes = 0;
    uint64_t startNs = 0;  // the start request handled
    uint64_t endNs = 0;    // the end request handled
};

struct SspRecord {
    std::string bus;
    std::string csType;
    uint32_t csNumber = 0;
    uint32_t workMode = 0;
    uint32_t frequency = 0;
};

class Summary {
public:
    explicit Summary(std::string path) : _path(std::move(path)) {}

    // reply: the code sent back, or nothing when no reply went out.
    void AddRequest(const char* stage, uint16_t code, uint32_t payloadLen, std::optional<uint16_t> reply);
    void Count(const std::string& what) { ++_counts[what]; }
    void CountPerStage(const char* stage, const std::string& what) { ++_perStage[stage][what]; }
    void AddRamDownload(const RamDownload& download) { _downloads.push_back(download); }
    void AddBaud(uint32_t baud) { _bauds.push_back(baud); }
    void AddErase(const std::string& id) { _erases.push_back(id); }
    void SetSsp(const SspRecord& ssp) { _ssp = ssp; }
    void AddAtCommand(const std::string& line) { _atCommands.push_back(line); }
    void AddBytesReceived(uint64_t n) {
        if (_bytesReceived == 0 && n > 0) _firstByteNs = MonotonicNs();
        _bytesReceived += n;
    }
    void MarkAttached() { _attachedNs = MonotonicNs(); }
    void AddPartitionWrite(const PartitionWriteTimes& times) { _partitionWrites.push_back(times); }

    // Replaces the file in one step; no-op without a path.
    void Write(const Flash& flash, const char* stage) const;

private:
    // A run of equal requests (a stream of data chunks) is one record.
    struct RequestRecord {
        const char* stage;
        uint16_t code;
        uint32_t len;
        std::optional<uint16_t> reply;
        uint64_t count;
    };

    struct Checksums {
        uint64_t version = 0;
        uint32_t crc32 = 0;
        std::string md5;
    };
    const Checksums& ChecksumsOf(const Partition& part) const;

    std::string _path;
    mutable std::map<std::string, Checksums> _checksums;                        // by partition id
    mutable std::map<std::pair<size_t, uint8_t>, Checksums> _uniformChecksums;  // by size and byte
    std::vector<RequestRecord> _requests;
    std::map<std::string, uint64_t> _counts;
    std::map<std::string, std::map<std::string, uint64_t>> _perStage;
    std::vector<RamDownload> _downloads;
    std::vector<uint32_t> _bauds;
    std::vector<std::string> _erases;
    std::optional<SspRecord> _ssp;
    std::vector<std::string> _atCommands;
    uint64_t _bytesReceived = 0;
    uint64_t _attachedNs = 0;
    uint64_t _firstByteNs = 0;
    std::vector<PartitionWriteTimes> _partitionWrites;
};

}  // namespace Sim
