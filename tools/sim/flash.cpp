// SPDX-License-Identifier: Apache-2.0
// Loading the flash description and keeping partitions on disk.
#include "flash.h"

#include <cjson/cJSON.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "faults.h"
#include "file_replace.h"

namespace Sim {
namespace {

// Builds the partitions in memory from a JSON description and copies them to files on request.
// Load checks each entry, fills its bytes, then lays saved or described content over them. From
// then on the vectors in _partitions are the working state, and a change reaches the disk only
// through Persist or PersistAll. This limit, 1 GiB, bounds what one entry can allocate, since a
// partition is held whole.
constexpr uint64_t kMaxPartitionSize = 1ull << 30;

const char* const kBuiltInLayout = R"({"partitions": [
    {"id": "ptable", "size": 4096},
    {"id": "calibration", "size": 65536},
    {"id": "factory", "size": 65536},
    {"id": "app", "size": 1048576},
    {"id": "fs", "size": 524288}]})";

std::optional<std::string> ReadText(const std::string& path) {
    // An empty file gives an empty string, not nullopt, so Load can tell it from one that cannot
    // be opened.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A size or fill given as a JSON number or as a decimal/0x text.
std::optional<uint64_t> NumberMember(const cJSON* object, const char* name, uint64_t max, uint64_t fallback) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    // A missing member takes the fallback, while a present but unusable one gives nullopt, which
    // Load reports as an error.
    if (!item) return fallback;
    // cJSON keeps numbers as doubles. The range is checked before the cast, which is undefined for
    // values that do not fit, and the round trip refuses fractions such as 4096.5.
    if (cJSON_IsNumber(item) && item->valuedouble >= 0 && item->valuedouble <= static_cast<double>(max) &&
        item->valuedouble == static_cast<double>(static_cast<uint64_t>(item->valuedouble)))
        return static_cast<uint64_t>(item->valuedouble);
    if (cJSON_IsString(item)) return ParseNumber(item->valuestring, max);
    return std::nullopt;
}

}  // namespace

// Load and Persist build a file name from the id, so a path separator must not get through.
bool Flash::IsValidId(const std::string& id) {
    if (id.empty() || id.size() > 36 || id == "." || id == "..") return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

std::optional<Flash> Flash::Load(const std::string& descriptionFile, const std::string& persistDir,
                                 std::string& error) {
    std::optional<std::string> text = descriptionFile.empty() ? kBuiltInLayout : ReadText(descriptionFile);
    if (!text) {
        error = "cannot read " + descriptionFile;
        return std::nullopt;
    }
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(text->c_str()), cJSON_Delete);
    // Text that is not valid JSON leaves root null; the lookup then finds nothing and the array
    // check below reports it.
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(root.get(), "partitions");
    if (!cJSON_IsArray(list)) {
        error = descriptionFile + ": expected {\"partitions\": [...]}";
        return std::nullopt;
    }
    std::filesystem::path baseDir = std::filesystem::path(descriptionFile).parent_path();
    Flash flash;
    flash._persistDir = persistDir;
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, list) {
        const cJSON* id = cJSON_GetObjectItemCaseSensitive(entry, "id");
        if (!cJSON_IsString(id) || !IsValidId(id->valuestring)) {
            error = "partition without a valid \"id\" (letters, digits, _ - ., at most 36)";
            return std::nullopt;
        }
        // The fallback of 0 makes a missing size fail the check below, whereas a missing fill
        // becomes 0xFF.
        auto size = NumberMember(entry, "size", kMaxPartitionSize, 0);
        auto fill = NumberMember(entry, "fill", 0xFF, 0xFF);
        if (!size || *size == 0 || !fill) {
            error = std::string("partition ") + id->valuestring + ": bad \"size\" or \"fill\"";
            return std::nullopt;
        }
        if (flash.Find(id->valuestring)) {
            error = std::string("partition ") + id->valuestring + " listed twice";
            return std::nullopt;
        }
        Partition part{id->valuestring, std::vector<uint8_t>(*size, static_cast<uint8_t>(*fill)), 0};
        const cJSON* file = cJSON_GetObjectItemCaseSensitive(entry, "file");
        std::optional<std::string> initial;
        // A saved copy wins over the described file. Its absence is normal, as on a first run, but
        // a described file that is needed and cannot be read ends the load.
        if (!persistDir.empty()) initial = ReadText((std::filesystem::path(persistDir) / (part.id + ".bin")).string());
        if (!initial && cJSON_IsString(file)) {
            initial = ReadText((baseDir / file->valuestring).string());
            if (!initial) {
                error = std::string("partition ") + part.id + ": cannot read " + file->valuestring;
                return std::nullopt;
            }
        }
        // The partition keeps its described size: 100 bytes of content in a 4096-byte partition
        // leave 3996 fill bytes, and longer content is cut.
        if (initial) std::copy_n(initial->begin(), std::min(initial->size(), part.data.size()), part.data.begin());
        flash._partitions.push_back(std::move(part));
    }
    // Created only after every entry has passed, so a bad description leaves no new directory
    // behind.
    if (!persistDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(persistDir, ec);
        if (ec) {
            error = "create " + persistDir + ": " + ec.message();
            return std::nullopt;
        }
    }
    return flash;
}

// The pointer leads into the vector and is null for an unknown id. Remove shifts later elements,
// so look partitions up again after it.
Partition* Flash::Find(const std::string& id) {
    auto it = std::find_if(_partitions.begin(), _partitions.end(), [&](const Partition& p) { return p.id == id; });
    return it == _partitions.end() ? nullptr : &*it;
}

void Flash::Remove(const std::string& id) {
    _partitions.erase(
        std::remove_if(_partitions.begin(), _partitions.end(), [&](const Partition& p) { return p.id == id; }),
        _partitions.end());
}

// Writes 0xFF even where the description gave another fill. The version must rise with the data so
// that checksums are redone; bytesWritten stays.
void Flash::Erase(Partition& part) {
    std::fill(part.data.begin(), part.data.end(), 0xFF);
    ++part.version;
}

void Flash::EraseAll() {
    for (Partition& part : _partitions) Erase(part);
}

void Flash::Persist(const Partition& part) {
    if (_persistDir.empty()) return;
    std::string error;
    std::string path = (std::filesystem::path(_persistDir) / (part.id + ".bin")).string();
    // A failed save is only logged, and the run goes on with the content in memory.
    if (!ReplaceFile(path, part.data.data(), part.data.size(), error)) SPDLOG_ERROR("{}", error);
}

void Flash::PersistAll() {
    for (const Partition& part : _partitions) Persist(part);
}

}  // namespace Sim
