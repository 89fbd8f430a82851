// SPDX-License-Identifier: Apache-2.0
// One simulated device behind its download port: takes the bytes the host
// sends, reassembles requests with the project's frame code, plays the boot
// ROM or the downloader, and sends the replies (through the fault plan).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flash.h"
#include "protocol/cmd_codes.h"
#include "protocol/package.h"
#include "sim_options.h"
#include "summary.h"

namespace Sim {

enum class Stage { Rom, Downloader };

class Device {
public:
    // write sends bytes to the host; false when they could not be delivered.
    using Writer = std::function<bool(const uint8_t*, size_t)>;
    // pause sleeps; false when the simulator is asked to stop meanwhile.
    using Pause = std::function<bool(uint32_t ms)>;

    Device(const Options& options, Flash& flash, Summary& summary, Writer write, Pause pause);

    // A request that stops arriving half-way (the host's write was cut short)
    // is given up after this much silence, as a real receiver does, so that
    // the host's next handshake is heard. The host writes a frame in one
    // write, whose pieces follow each other within microseconds, or within a
    // scheduler time slice when the writer is descheduled on a loaded machine,
    // far below 200 ms. That is also well below the shortest time the
    // host waits for the reply to a frame (1 s), so the receiver is between
    // frames again when a host that timed out tries once more.
    static constexpr int kPartialFrameSilenceMs = 200;
    // Between a reply and an extra one written apart: long enough for the
    // host to read the first on its own, well below its quiet-line wait.
    static constexpr uint32_t kExtraGapMs = 2;

    void Feed(const uint8_t* data, size_t size);
    bool HoldsPartialFrame() const { return !_context.Idle(); }
    // A request met its --unplug-at rule: the device is gone.
    bool Unplugged() const { return _unplugged; }
    void AbandonPartialFrame();
    Stage stage() const { return _stage; }
    static const char* StageName(Stage stage);
    void WriteSummary() const { _summary.Write(_flash, StageName(_stage)); }
    // Set by a baud change; the port applies it after the acknowledgement.
    std::optional<uint32_t> TakeBaudChange();

private:
    struct Reply {
        uint16_t code = Package::PCK_REP_ACK;
        const uint8_t* data = nullptr;
        uint16_t len = 0;
    };
    // A write into a partition, or into RAM (part null) for an address download.
    struct WriteSession {
        Partition* part = nullptr;
        bool fs = false;
        RamDownload ram;
        uint64_t startNs = 0;
    };
    struct ReadSession {
        Partition* part = nullptr;
        bool fs = false;
        uint64_t offset = 0;
    };

    // The unframed handshake comes in as code 0x7E with framed false.
    void OnRequest(uint16_t code, const uint8_t* payload, uint16_t len, bool framed);
    Reply Handle(uint16_t code, const uint8_t* payload, uint16_t len, bool framed);
    Reply HandleRom(uint16_t code, const uint8_t* payload, uint16_t len);
    Reply HandleDownloader(uint16_t code, const uint8_t* payload, uint16_t len);
    // extra: a second reply frame, behind the reply or ahead of it, in the
    // same write or kExtraGapMs apart.
    void Send(const Reply& reply, bool corrupt, std::optional<uint16_t> extra, ExtraPlacement placement);
    // Writes _sendBuffer[from, to) in the pieces of --split.
    bool WritePieces(uint16_t code, uint32_t from, uint32_t to);
    void EnterStage(Stage stage);

    // Shared by both stages: 0x01 by address, 0x02 data, 0x03 end.
    Reply StartRamDownload(const uint8_t* payload, uint16_t len);
    Reply StartPartitionWrite(const uint8_t* payload, uint16_t len, bool fs);
    Reply WriteData(const uint8_t* payload, uint16_t len, bool fs);
    Reply EndWrite(bool fs);
    Reply StartRead(const uint8_t* payload, uint16_t len, bool fs);
    Reply ReadChunk(const uint8_t* payload, uint16_t len, bool fs);
    Reply EndRead(bool fs);
    Reply Erase(const uint8_t* payload, uint16_t len);
    Reply Ssp(const uint8_t* payload, uint16_t len);
    // Partition named by the 88-byte form, or the error reply to give.
    Partition* PartitionOf(const uint8_t* payload, uint16_t len, uint64_t* size, Reply& error);
    Reply SizeReply(uint64_t size);
    Reply Code(uint16_t code) { return Reply{code, nullptr, 0}; }

    const Options& _options;
    Flash& _flash;
    Summary& _summary;
    Writer _write;
    Pause _pause;
    bool _unplugged = false;

    Stage _stage = Stage::Rom;
    Package::PackageContext _context;
    std::vector<uint8_t> _sendBuffer;
    uint32_t _handshakeBytes = 0;
    std::map<uint16_t, uint32_t> _requestCounts;
    std::optional<WriteSession> _writeSession;
    std::optional<ReadSession> _readSession;
    std::optional<uint32_t> _pendingBaud;
    std::optional<Stage> _nextStage;
    uint8_t _scratch[8] = {};
};

}  // namespace Sim
