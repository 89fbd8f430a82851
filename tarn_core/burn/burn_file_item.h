// One entry of a burn file list: an image to write, a partition to read back
// or erase, or a closing step. Copies never share the open image stream.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace Burn {

struct BurnFileItem {
    uint64_t size = 0;
    uint64_t offset = 0;
    uint64_t address = 0;
    uint64_t length = 0;
    const uint8_t* data = nullptr;  // parameter block, not owned
    std::string name;
    std::string type;
    std::string path;
    std::string part_id;
    std::string uid;
    std::unique_ptr<std::ifstream> stream;  // the open image while the entry is worked on
    bool has_file = false;

    BurnFileItem() = default;
    BurnFileItem(const BurnFileItem& other) { CopyFields(other); }
    BurnFileItem& operator=(const BurnFileItem& other) {
        if (this != &other) CopyFields(other);
        return *this;
    }

private:
    void CopyFields(const BurnFileItem& other) {
        size = other.size;
        offset = other.offset;
        address = other.address;
        length = other.length;
        data = other.data;
        name = other.name;
        type = other.type;
        path = other.path;
        part_id = other.part_id;
        uid = other.uid;
        has_file = other.has_file;
    }
};

}  // namespace Burn
