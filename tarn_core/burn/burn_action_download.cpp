// SPDX-License-Identifier: Apache-2.0
// The download actions: an image streamed from its file in chunks of the
// packet length of its type, each acknowledged before the next is read.
#include <fmt/compile.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "burn/burn_action.h"
#include "protocol/cmd_codes.h"
#include "support/byte_order.h"
#include "support/crc32.h"
#include "support/error_code.h"
#include "support/path_text.h"

namespace Burn {
// Streams an entry's image to the device as a start request, data requests and an end request.
// OpenImage must succeed first: it holds the image in _image and settles item.size, which the
// start request announces and SendImage counts down. The image comes from the entry's file or, for
// the identity partition, from the job values. Download and DownloadFS differ in how they start,
// and both hand over to SendImage, which can finish by reading the partition back.
bool BurnAction::OpenImage(BurnFileItem& item) {
    // The previous entry's image is dropped first, so a failed open cannot leave it to be burned
    // under this entry's name.
    _image.reset();
    if (!item.has_file) return true;
    std::unique_ptr<std::istream> image;
    if (_plan->identity.Writes(item)) {
        const std::vector<uint8_t>& own = _values->identityImage;
        if (own.empty()) {
            return _cmd.Fail(Errors::PCK_ERR_IDENTITY, "Download", "no identity image for partition " + item.part_id).ok;
        }
        image = std::make_unique<std::istringstream>(std::string(own.begin(), own.end()), std::ios::binary);
        // Puts the position at the end, as std::ios::ate does for a file, so that tellg below
        // gives the length in both cases.
        image->seekg(0, std::ios::end);
    } else {
        image = std::make_unique<std::ifstream>(Support::PathFromText(item.path), std::ios::binary | std::ios::ate);
    }
    if (!*image) return false;
    const std::streamoff length = image->tellg();
    // Refuses an empty image and also the -1 that tellg gives on failure.
    if (length <= 0) return false;
    if (item.offset == 0) {
        item.size = static_cast<uint64_t>(length);
    } else {
        const uint64_t file_length = static_cast<uint64_t>(length);
        // Written as a subtraction because offset + size could overflow; size is compared first so
        // that the subtraction cannot wrap. With a file of 1000 bytes and a size of 600, offset
        // 400 passes and offset 500 is refused.
        if (item.size > file_length || item.offset > file_length - item.size) return false;
    }
    _image = std::move(image);
    return true;
}

bool BurnAction::SeekImage(const BurnFileItem& item) {
    // Without an open image this answers false. Seeking at each start lets a repeated download
    // begin at the entry's offset again.
    return _image && _image->seekg(static_cast<std::streamoff>(item.offset));
}

bool BurnAction::Download32(BurnFileItem& item) { return Download(item, false, false); }

bool BurnAction::Download64x(BurnFileItem& item) { return Download(item, false, true); }

bool BurnAction::Download64(BurnFileItem& item) { return Download(item, true, true); }

// With byPartition the device is given a partition id and wide plays no part. Otherwise the
// payload is address and size, each 4 or 8 bytes little-endian: address 0x10000000 and size 0x200
// in the narrow form are 00 00 00 10 00 02 00 00.
bool BurnAction::Download(BurnFileItem& item, bool byPartition, bool wide) {
    if (StopRequested()) return false;
    SPDLOG_INFO("BurnAction::Download,file={}", item.name);
    if (!SeekImage(item)) return false;
    ReportItem(MSG_DOWNLOAD_START, item);
    const uint32_t start_timeout = TimeoutMs(Wait::StartBurn);
    if (byPartition) {
        if (!_cmd.StartBurn(item.part_id, item.size, start_timeout)) return false;
    } else {
        std::string detail = fmt::format("address 0x{:08X}, size 0x{:08X}", item.address, item.size);
        if (item.size == 0) return _cmd.Fail(Errors::PCK_ERR_SIZE, "Start burn", std::move(detail)).ok;
        uint8_t payload[16];
        const uint16_t width = wide ? 8 : 4;
        Support::PutLe(payload, item.address, width);
        Support::PutLe(payload + width, item.size, width);
        if (!_cmd.Exchange("Start burn", Package::PCK_CMD_START_BURN, payload, 2 * width, start_timeout,
                           std::move(detail))) {
            return false;
        }
    }
    return SendImage(item, byPartition, Package::PCK_CMD_MIDST_BURN, Package::PCK_CMD_END_BURN);
}

bool BurnAction::DownloadFS(BurnFileItem& item) {
    if (StopRequested()) return false;
    if (!SeekImage(item)) return false;
    ReportItem(MSG_DOWNLOAD_START, item);
    if (!_cmd.StartBurnFS(item.part_id, item.size, TimeoutMs(Wait::StartBurn))) return false;
    // Passing true for byPartition makes the file system image subject to the read-back check as
    // well.
    return SendImage(item, true, Package::PCK_CMD_MIDST_BURN_FS, Package::PCK_CMD_END_BURN_FS);
}

bool BurnAction::SendImage(BurnFileItem& item, bool byPartition, uint16_t dataCode, uint16_t endCode) {
    const uint32_t timeout = TimeoutMs(Wait::MidstBurn);
    const uint32_t max_len = _plan->ChunkSize(item.type);
    if (byPartition) {
        SPDLOG_INFO("[COM {}] start to burn partition: {}, imgsize: {}({:x}), maxpkglen: {}, timeout: {}", _port,
                    item.part_id, item.size, item.size, max_len, timeout);
    } else {
        SPDLOG_INFO("[COM {}] start to burn address: {}, imgsize: {}({:x}), maxpkglen: {}, timeout: {}", _port,
                    item.address, item.size, item.size, max_len, timeout);
    }
    // The upper limit comes from the request's 16-bit length: a longer chunk would be cut by the
    // cast in the loop below.
    if (max_len == 0 || max_len > 0xFFFF) {
        // A packet length of 0 would send nothing and fail without a reason.
        SPDLOG_ERROR("[COM {}] packet length {} for type \"{}\" is unusable: set \"{}\" in Setting.json to 1..65535",
                     _port, max_len, EntryTypeName(item.type), PacketSettingKey(PacketLengthOf(item.type).setting));
        return false;
    }
    // The identity partition is read back on every device: its bytes are
    // the device's own and were never burned before.
    const bool verify = byPartition && (_verify || _plan->identity.Writes(item));
    std::vector<uint8_t> chunk(max_len);
    uint64_t remaining = item.size;
    uint64_t sent = 0;
    uint32_t crc = 0;
    PercentSteps percent;
    while (remaining > 0 && !_stop) {
        // The last chunk carries what is left: 10000 bytes at a packet length of 4096 go out as
        // 4096, 4096 and 1808.
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(remaining, max_len));
        // A file that ends early breaks the loop with bytes still remaining, which fails the step
        // below.
        if (!_image->read(reinterpret_cast<char*>(chunk.data()), length)) break;
        // The checksum runs over the bytes as they are sent, so the later comparison needs no
        // second pass over the image.
        if (verify) crc = Support::Crc32(crc, chunk.data(), length);
        sent += length;
        remaining -= length;
        // The detail names the chunk in the result a failure reports; its
        // format is compiled, since it is made for every chunk.
        if (!_cmd.Exchange("Send data", dataCode, chunk.data(), static_cast<uint16_t>(length), timeout,
                           fmt::format(FMT_COMPILE("total 0x{:08X} of {}"), sent, item.name))) {
            return false;
        }
        if (const auto step = percent.Next(sent, item.size)) Report(MSG_DOWNLOAD_PERCENT, *step);
    }
    // A short read or a stop in the middle leaves here, before the end request, so an incomplete
    // image is never declared finished to the device.
    if (remaining > 0) return false;
    // Catches a stop that arrived during the last chunk, when nothing remains to be sent.
    if (StopRequested()) return false;
    if (sent != item.size) return false;
    ReportItem(MSG_DOWNLOAD_END, item);
    const bool ended = _cmd.Exchange("End burn", endCode, nullptr, 0, TimeoutMs(Wait::EndedBurn), item.name).ok;
    // Only a partition can be read back; an address download goes to RAM.
    if (!ended || !verify) return ended;
    // The data code tells which kind of partition was written, and so how it has to be read back.
    return VerifyPartition(item, dataCode == Package::PCK_CMD_MIDST_BURN_FS, crc);
}

}  // namespace Burn
