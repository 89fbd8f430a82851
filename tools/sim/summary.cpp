// SPDX-License-Identifier: Apache-2.0
// Building the summary JSON.
#include "summary.h"

#include <cjson/cJSON.h>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "file_replace.h"
#include "support/hex_text.h"

namespace Sim {
namespace {

// Hashes the whole buffer in one EVP_Digest call. EVP_Digest reports the digest length, 16 bytes
// for MD5, and only that much of the larger buffer is turned to text. A failed digest gives an
// empty string, which the summary then carries as the partition's md5.
std::string Md5Hex(const std::vector<uint8_t>& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) return "";
    return Support::HexText(digest, length);
}

// Runs zlib's CRC over the data piece by piece, handing each result to the next call, so the split
// does not change the checksum. Empty data skips the loop and gives zlib's start value, 0.
uint32_t Crc32(const std::vector<uint8_t>& data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const uint8_t* p = data.data();
    for (size_t left = data.size(); left > 0;) {
        // zlib takes the length as a uInt, which can be narrower than size_t, so a piece is at
        // most 1 GiB: 2.5 GiB of data goes through as 1, 1 and 0.5 GiB. The cast is reached only
        // when the rest fits.
        uInt n = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
        crc = crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return static_cast<uint32_t>(crc);
}

// The new object belongs to nobody until the caller hangs it into a tree, which then frees it.
// Counts become doubles, the only number type cJSON stores in full, and stay exact up to 2^53.
cJSON* CountsObject(const std::map<std::string, uint64_t>& counts) {
    cJSON* object = cJSON_CreateObject();
    for (const auto& [name, count] : counts) cJSON_AddNumberToObject(object, name.c_str(), static_cast<double>(count));
    return object;
}

// Whether every byte of the data is the same (an erased partition): a
// compare of the data with itself shifted by one byte.
bool IsUniform(const std::vector<uint8_t>& data) {
    // The size test comes first because size() - 1 would wrap on empty data. For FF FF 00 the
    // compare sets FF FF against FF 00 and fails; for FF FF FF both halves match, so each byte
    // equals its neighbour.
    return data.size() < 2 || std::memcmp(data.data(), data.data() + 1, data.size() - 1) == 0;
}

}  // namespace

// Returns the cached checksums while the partition's version is unchanged and computes them again
// otherwise, so code that changes a partition's data must also change its version. The caches are
// mutable because Write is const. The reference stays valid as other partitions are added to the
// map, but the next call for the same id may overwrite what it refers to.
const Summary::Checksums& Summary::ChecksumsOf(const Partition& part) const {
    auto found = _checksums.find(part.id);
    if (found != _checksums.end() && found->second.version == part.version) return found->second;
    Checksums& sums = _checksums[part.id];
    // A partition is erased at the start of every write: the checksums of
    // uniform content are kept by size and byte, so that a large partition
    // is not hashed again while the host waits for the start's reply.
    if (IsUniform(part.data)) {
        // The size is part of the key because the same byte repeated a different number of times
        // has other checksums. Two partitions of equal size filled with the same byte share one
        // entry; an empty one uses the key (0, 0).
        const std::pair<size_t, uint8_t> key(part.data.size(), part.data.empty() ? 0 : part.data[0]);
        auto known = _uniformChecksums.find(key);
        if (known == _uniformChecksums.end())
            known = _uniformChecksums.emplace(key, Checksums{0, Crc32(part.data), Md5Hex(part.data)}).first;
        sums = known->second;
    } else {
        sums = Checksums{0, Crc32(part.data), Md5Hex(part.data)};
    }
    // Both branches fill in version 0, so the real version is stamped last. Without it a partition
    // at version 7 would never match its cache entry and would be hashed on each call.
    sums.version = part.version;
    return sums;
}

// Folds a request into the last record when stage, code, length and reply are all equal: three
// 512-byte chunks with the same answer make one record with count 3, and a fourth that gets
// another reply starts a new one. Only the last record is looked at, so the order of requests is
// kept.
void Summary::AddRequest(const char* stage, uint16_t code, uint32_t payloadLen, std::optional<uint16_t> reply) {
    if (!_requests.empty()) {
        RequestRecord& last = _requests.back();
        // The stage is compared and stored as a pointer, not as text: a run is merged only if the
        // callers pass the same pointer, and the string must outlive this object.
        if (last.stage == stage && last.code == code && last.len == payloadLen && last.reply == reply) {
            ++last.count;
            return;
        }
    }
    _requests.push_back({stage, code, payloadLen, reply, 1});
}

void Summary::Write(const Flash& flash, const char* stage) const {
    if (_path.empty()) return;
    // The root owns every node attached below it, so this one deleter frees the whole tree on each
    // way out.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_CreateObject(), cJSON_Delete);
    cJSON* top = root.get();
    cJSON_AddStringToObject(top, "stage", stage);
    cJSON_AddNumberToObject(top, "bytesReceived", static_cast<double>(_bytesReceived));

    cJSON* requests = cJSON_AddArrayToObject(top, "requests");
    for (const RequestRecord& r : _requests) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "stage", r.stage);
        cJSON_AddNumberToObject(item, "code", r.code);
        cJSON_AddNumberToObject(item, "len", r.len);
        // A silent device is written as null, which a test can tell apart from a reply whose code
        // is 0.
        if (r.reply)
            cJSON_AddNumberToObject(item, "reply", *r.reply);
        else
            cJSON_AddNullToObject(item, "reply");
        cJSON_AddNumberToObject(item, "count", static_cast<double>(r.count));
        cJSON_AddItemToArray(requests, item);
    }

    cJSON* stages = cJSON_AddObjectToObject(top, "stages");
    for (const auto& [name, counts] : _perStage) cJSON_AddItemToObject(stages, name.c_str(), CountsObject(counts));
    cJSON_AddItemToObject(top, "counts", CountsObject(_counts));

    cJSON* downloads = cJSON_AddArrayToObject(top, "ramDownloads");
    for (const RamDownload& d : _downloads) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddNumberToObject(item, "address", static_cast<double>(d.address));
        cJSON_AddNumberToObject(item, "size", static_cast<double>(d.size));
        cJSON_AddNumberToObject(item, "received", static_cast<double>(d.received));
        cJSON_AddNumberToObject(item, "crc32", d.crc32);
        cJSON_AddItemToArray(downloads, item);
    }

    cJSON* partitions = cJSON_AddArrayToObject(top, "partitions");
    for (const Partition& p : flash.partitions()) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "id", p.id.c_str());
        cJSON_AddNumberToObject(item, "size", static_cast<double>(p.data.size()));
        cJSON_AddNumberToObject(item, "bytesWritten", static_cast<double>(p.bytesWritten));
        const Checksums& sums = ChecksumsOf(p);
        cJSON_AddNumberToObject(item, "crc32", sums.crc32);
        cJSON_AddStringToObject(item, "md5", sums.md5.c_str());
        cJSON_AddItemToArray(partitions, item);
    }

    cJSON* bauds = cJSON_AddArrayToObject(top, "baudChanges");
    for (uint32_t baud : _bauds) cJSON_AddItemToArray(bauds, cJSON_CreateNumber(baud));
    cJSON* erases = cJSON_AddArrayToObject(top, "erases");
    for (const std::string& id : _erases) cJSON_AddItemToArray(erases, cJSON_CreateString(id.c_str()));
    // The key is present either way: null means that no SSP record arrived.
    if (_ssp) {
        cJSON* ssp = cJSON_AddObjectToObject(top, "ssp");
        cJSON_AddStringToObject(ssp, "bus", _ssp->bus.c_str());
        cJSON_AddStringToObject(ssp, "csType", _ssp->csType.c_str());
        cJSON_AddNumberToObject(ssp, "csNumber", _ssp->csNumber);
        cJSON_AddNumberToObject(ssp, "workMode", _ssp->workMode);
        cJSON_AddNumberToObject(ssp, "frequency", _ssp->frequency);
    } else {
        cJSON_AddNullToObject(top, "ssp");
    }
    cJSON* at = cJSON_AddArrayToObject(top, "atCommands");
    for (const std::string& line : _atCommands) cJSON_AddItemToArray(at, cJSON_CreateString(line.c_str()));

    cJSON* timing = cJSON_AddObjectToObject(top, "timing");
    // A time of 0 means the moment was never marked. Nanoseconds held in a double are exact up to
    // 2^53, about 104 days on the clock.
    cJSON_AddNumberToObject(timing, "attachedNs", static_cast<double>(_attachedNs));
    cJSON_AddNumberToObject(timing, "firstByteNs", static_cast<double>(_firstByteNs));
    cJSON* writes = cJSON_AddArrayToObject(timing, "partitionWrites");
    for (const PartitionWriteTimes& w : _partitionWrites) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "id", w.id.c_str());
        cJSON_AddNumberToObject(item, "bytes", static_cast<double>(w.bytes));
        cJSON_AddNumberToObject(item, "startNs", static_cast<double>(w.startNs));
        cJSON_AddNumberToObject(item, "endNs", static_cast<double>(w.endNs));
        cJSON_AddItemToArray(writes, item);
    }

    // The text is allocated by cJSON and so must go back through cJSON_free.
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(top), cJSON_free);
    std::string error;
    // The terminating NUL is not part of the length passed on. A failure is only logged, so the
    // caller carries on without learning of it.
    if (!text || !ReplaceFile(_path, text.get(), std::strlen(text.get()), error)) SPDLOG_ERROR("summary: {}", error);
}

}  // namespace Sim
