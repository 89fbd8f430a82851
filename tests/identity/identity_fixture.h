// SPDX-License-Identifier: Apache-2.0
// A package whose "identity" CODE member is a 32-byte template of 0xEE, a
// simulated flash with an identity partition, and the layout of a serial,
// one MAC address and a check value over it: what the front ends'
// provisioning tests burn.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "common/burn_fixture.h"
#include "common/file_contents.h"

namespace BurnTest {

class IdentityFixture : public BurnFixture {
protected:
    void SetUp() override {
        BurnFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        TestSupport::WriteFile(Dir() / "identity.bin", std::string(32, '\xEE'));
        MakePackage(R"({"project": "flow", "members": [
            {"id": "init", "type": "INIT"},
            {"id": "fdl", "type": "DL", "file": "fdl.bin", "base": "0x80000000"},
            {"id": "identity", "type": "CODE", "file": "identity.bin", "part_id": "identity", "size": "0x1000"}]})");
        ASSERT_FALSE(HasFatalFailure());
        TestSupport::WriteFile(Dir() / "flash.json", R"({"partitions": [{"id": "ptable", "size": 4096},
            {"id": "calibration", "size": 65536}, {"id": "factory", "size": 65536}, {"id": "identity", "size": 4096}]})");
        WriteLayout(2);
    }

    // identity.json with serials SN00000001 to lastSerial.
    void WriteLayout(int lastSerial) {
        TestSupport::WriteFile(Dir() / "identity.json", R"({"partition": "identity", "fields": [
            {"name": "serial", "kind": "text", "offset": 0, "size": 12, "prefix": "SN", "digits": 8, "first": 1, "last": )" +
                                                             std::to_string(lastSerial) + R"(},
            {"name": "mac", "kind": "mac", "offset": 12, "count": 1, "first": "02:00:00:00:00:10", "last": "02:00:00:00:00:ff"},
            {"name": "check", "kind": "crc32", "offset": 28, "from": 0, "to": 28}]})");
    }

    // The first 32 bytes of a device's identity partition, kept by tarn_sim
    // in flashDir.
    static std::string IdentityBytes(const fs::path& flashDir) {
        return TestSupport::ReadFile(flashDir / "identity.bin").substr(0, 32);
    }

    // The image a device with this serial and MAC address 02:00:00:00:00:mac holds.
    static std::string Expected(const std::string& serial, uint8_t mac) {
        std::string image = serial + std::string(2, '\0');
        image += std::string("\x02\x00\x00\x00\x00", 5) + static_cast<char>(mac);
        image += std::string(28 - image.size(), '\xEE');
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(image.data()), 28);
        for (int byte = 0; byte < 4; ++byte) image += static_cast<char>(crc >> (8 * byte));
        return image;
    }
};

}  // namespace BurnTest
