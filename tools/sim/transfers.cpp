// SPDX-License-Identifier: Apache-2.0
// The transfers both stages share: writes into RAM or a partition, reads of
// a partition, erases and the SSP record.
#include <spdlog/spdlog.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "device.h"
#include "protocol/partition_form.h"
#include "support/byte_order.h"

namespace Sim {
namespace {

// Two text fields of 20 bytes and three 32-bit numbers: 20 + 20 + 3 * 4 = 52.
constexpr size_t kSspRecordSize = 52;

// A NUL-terminated text inside a fixed field.
std::string FieldText(const uint8_t* p, size_t size) {
    // strnlen stops at the field's end, so a text that fills all 20 bytes and has no NUL is taken
    // whole without reading into the next field.
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
}

}  // namespace

// The reply points into _scratch and does not own its 8 bytes, so it has to be used before
// _scratch is written again.
Device::Reply Device::SizeReply(uint64_t size) {
    Support::PutLe64(_scratch, size);
    return Reply{Package::PCK_REP_DATA_ALT, _scratch, 8};
}

// Decodes the form and looks the partition up for the requests that name one. On nullptr, error
// holds the reply to send: invalid size for a form that does not decode, no partition for an
// unknown id. size may be null when the caller has no use for the form's size.
Partition* Device::PartitionOf(const uint8_t* payload, uint16_t len, uint64_t* size, Reply& error) {
    std::string id;
    uint64_t formSize = 0;
    if (!Package::DecodePartitionForm(payload, len, id, formSize)) {
        error = Code(Package::PCK_REP_INVALID_SIZE);
        return nullptr;
    }
    if (size) *size = formSize;
    Partition* part = _flash.Find(id);
    if (!part) {
        SPDLOG_WARN("no partition '{}'", id);
        error = Code(Package::PCK_REP_NO_PARTITION);
    }
    return part;
}

// Takes the address and size as two 32-bit numbers (8 bytes) or two 64-bit ones (16 bytes); the
// length alone decides. The session has no partition, which makes WriteData checksum the chunks
// and not store them.
Device::Reply Device::StartRamDownload(const uint8_t* payload, uint16_t len) {
    RamDownload ram;
    if (len == 8) {
        ram.address = Support::GetLe32(payload);
        ram.size = Support::GetLe32(payload + 4);
    } else if (len == 16) {
        ram.address = Support::GetLe64(payload);
        ram.size = Support::GetLe64(payload + 8);
    } else {
        return Code(Package::PCK_REP_INVALID_SIZE);
    }
    if (ram.size == 0) return Code(Package::PCK_REP_INVALID_SIZE);
    ram.crc32 = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    // At most one session is open: each start request drops the other kind and replaces its own.
    _readSession.reset();
    _writeSession = WriteSession{nullptr, false, ram};
    return Code(Package::PCK_REP_ACK);
}

// Checks everything before it erases, so a refused start leaves the flash and any open session as
// they were. The bound against the partition's size is what keeps the later copies in WriteData
// inside its data. Nothing is persisted until EndWrite.
Device::Reply Device::StartPartitionWrite(const uint8_t* payload, uint16_t len, bool fs) {
    Reply error;
    uint64_t size = 0;
    Partition* part = PartitionOf(payload, len, &size, error);
    if (!part) return error;
    if (size == 0 || size > part->data.size()) return Code(Package::PCK_REP_INVALID_SIZE);
    // Flash is erased before it is programmed.
    _flash.Erase(*part);
    RamDownload progress;
    progress.size = size;
    _readSession.reset();
    _writeSession = WriteSession{part, fs, progress, MonotonicNs()};
    return Code(Package::PCK_REP_ACK);
}

// Appends one chunk at the current offset. It must come through the same kind of request (fs) as
// the start did; a refused chunk changes nothing, so the session can go on.
Device::Reply Device::WriteData(const uint8_t* payload, uint16_t len, bool fs) {
    if (!_writeSession || _writeSession->fs != fs || len == 0) return Code(Package::PCK_REP_INVALID_SIZE);
    RamDownload& progress = _writeSession->ram;
    // received never exceeds size, so the subtraction cannot wrap. With 1000 bytes announced and
    // 900 received, a chunk of 200 is refused because only 100 are left.
    if (len > progress.size - progress.received) return Code(Package::PCK_REP_INVALID_SIZE);
    if (_writeSession->part) {
        // A device that loses its writes acknowledges the chunk all the same.
        if (!_options.faults.loseWrites)
            std::memcpy(_writeSession->part->data.data() + progress.received, payload, len);
        _writeSession->part->bytesWritten += len;
        // The version tells Summary that its cached checksums for this partition are out of date.
        ++_writeSession->part->version;
    } else {
        // RAM content is not kept, so the checksum has to be carried along from chunk to chunk.
        progress.crc32 = static_cast<uint32_t>(crc32(progress.crc32, payload, len));
    }
    progress.received += len;
    return Code(Package::PCK_REP_ACK);
}

// Persists the partition, or files the RAM record, before the session that holds them is dropped.
// The RAM record carries both the announced size and the received count, so a download that ended
// early shows in the summary.
Device::Reply Device::EndWrite(bool fs) {
    if (!_writeSession || _writeSession->fs != fs) return Code(Package::PCK_REP_INVALID_SIZE);
    if (_writeSession->part) {
        _flash.Persist(*_writeSession->part);
        _summary.AddPartitionWrite(
            {_writeSession->part->id, _writeSession->ram.received, _writeSession->startNs, MonotonicNs()});
    } else {
        _summary.AddRamDownload(_writeSession->ram);
    }
    _writeSession.reset();
    return Code(Package::PCK_REP_ACK);
}

// Answers with the partition's full size, whatever size the form names. A write still open is
// dropped without being persisted or recorded.
Device::Reply Device::StartRead(const uint8_t* payload, uint16_t len, bool fs) {
    Reply error;
    Partition* part = PartitionOf(payload, len, nullptr, error);
    if (!part) return error;
    _writeSession.reset();
    _readSession = ReadSession{part, fs, 0};
    return SizeReply(part->data.size());
}

Device::Reply Device::ReadChunk(const uint8_t* payload, uint16_t len, bool fs) {
    if (!_readSession || _readSession->fs != fs || len != 4) return Code(Package::PCK_REP_INVALID_SIZE);
    uint32_t asked = Support::GetLe32(payload);
    if (asked > 0xFFFF) return Code(Package::PCK_REP_INVALID_SIZE);  // cannot fit one reply frame
    const std::vector<uint8_t>& data = _readSession->part->data;
    // The last chunk is cut to what remains: asking for 4096 with 1000 bytes left returns 1000,
    // and after that each read returns 0 bytes. The offset never passes the end, so the
    // subtraction cannot wrap.
    uint64_t n = std::min<uint64_t>(asked, data.size() - _readSession->offset);
    // The reply points straight into the partition's data, which must not be resized before the
    // reply has been sent.
    Reply reply{Package::PCK_REP_DATA, data.data() + _readSession->offset, static_cast<uint16_t>(n)};
    _readSession->offset += n;
    return reply;
}

Device::Reply Device::EndRead(bool fs) {
    if (!_readSession || _readSession->fs != fs) return Code(Package::PCK_REP_INVALID_SIZE);
    _readSession.reset();
    return Code(Package::PCK_REP_ACK);
}

// Works without a session: the erased content is persisted at once, where a write waits for its
// end request.
Device::Reply Device::Erase(const uint8_t* payload, uint16_t len) {
    Reply error;
    Partition* part = PartitionOf(payload, len, nullptr, error);
    if (!part) return error;
    _flash.Erase(*part);
    _flash.Persist(*part);
    _summary.AddErase(part->id);
    return Code(Package::PCK_REP_ACK);
}

Device::Reply Device::Ssp(const uint8_t* payload, uint16_t len) {
    if (len != kSspRecordSize) return Code(Package::PCK_REP_INVALID_SIZE);
    // The numbers follow the two texts at offsets 40, 44 and 48, all little-endian.
    _summary.SetSsp(SspRecord{FieldText(payload, 20), FieldText(payload + 20, 20), Support::GetLe32(payload + 40),
                              Support::GetLe32(payload + 44), Support::GetLe32(payload + 48)});
    return Code(Package::PCK_REP_ACK);
}

}  // namespace Sim
