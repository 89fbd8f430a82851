// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the package tests.
#include "package_fixture.h"

#include "setting/burn_setting.h"

namespace PackageTest {

// Writes the lowest byte first over bytes that already exist: 98 in width 2 becomes 0x62 0x00. The
// string does not grow, so offset + width must lie within it.
void SetLe(std::string& bytes, size_t offset, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i, value >>= 8) bytes[offset + i] = static_cast<char>(value & 0xFF);
}

// Reads from the highest byte down, so 0x4A 0x00 gives 74. The cast to uint8_t keeps bytes above
// 0x7F from turning negative where char is signed.
uint64_t GetLe(const std::string& bytes, size_t offset, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

// Returns void because ASSERT_FALSE needs it. A failed assertion ends only this function, and the
// calling test runs on.
void MakePackage(const fs::path& dir, const fs::path& pkg, const std::vector<Member>& members,
                 const BuildPkg::PkgWriteOptions& options, const std::string& project) {
    const fs::path src = dir / "src";
    fs::create_directories(src);
    BuildPkg::PkgInfo info;
    info.project = project;
    for (const Member& m : members) {
        BuildPkg::PkgFileInfo f;
        f.id = m.id;
        f.type = m.type;
        // A member without a file name stays a pure table entry, like the ERASEPART ones.
        if (!m.file.empty()) {
            f.file = (src / m.file).string();
            WriteFile(f.file, m.data);
        }
        f.code_size = m.data.size();
        f.base = m.base;
        f.size = m.size;
        f.part_id = m.part_id;
        f.flag = m.flag;
        f.select = m.select;
        f.erase = m.erase;
        info.files.push_back(f);
    }
    Errors::Failure error = BuildPkg::Unpacker().WritePackage(pkg, info, options);
    ASSERT_FALSE(error) << error.Message();
}

// The layout is 4 zero bytes for the CRC, an 11-byte tag-7 record, the tag-98 head of 8 bytes with
// its body, and "TAIL", which shows any write past the body. The CRC is not filled in.
std::string DownloaderImage(const std::string& text, uint16_t body) {
    std::string image(4, '\0');
    std::string other(8 + 3, '\0');  // tag 7, 3-byte body
    SetLe(other, 0, 7, 2);
    SetLe(other, 2, 3, 2);
    image += other;
    std::string record(8 + body, '\0');
    SetLe(record, 0, 98, 2);
    SetLe(record, 2, body, 2);
    // Replaces as many bytes as it inserts, so the record keeps its length. A text as long as the
    // body leaves no closing zero.
    record.replace(8, std::min<size_t>(text.size(), body), text.substr(0, body));
    image += record;
    image += "TAIL";
    return image;
}

BuildPkg::StationList StationsIn(const fs::path& dir) {
    // dir is captured by value, so the function may outlive the argument; the settings are read
    // anew on each call.
    return [dir] {
        Setting::BurnSetting settings;
        settings.SetConfigPath((dir / "tarn_cmd").string(), "COMS/COM_1");
        return settings.Stations();
    };
}

void SaveFuzzSeed(const fs::path& pkg, const std::string& name) {
    const fs::path seeds = fs::path(TARN_BIN_DIR) / "tests" / "fuzz_unpack" / "seeds";
    fs::create_directories(seeds);
    // The seeds lie outside the temporary directory and survive a run, so without
    // overwrite_existing the next run would throw.
    fs::copy_file(pkg, seeds / name, fs::copy_options::overwrite_existing);
}

}  // namespace PackageTest
