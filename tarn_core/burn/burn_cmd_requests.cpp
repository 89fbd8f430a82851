// SPDX-License-Identifier: Apache-2.0
// The requests that BurnCmd builds itself: handshake, connect, baud change,
// and the starts, reads and erases that name a partition.
#include <fmt/compile.h>
#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <thread>

#include "burn/burn_cmd.h"
#include "burn/cmd_timeouts.h"
#include "protocol/partition_form.h"
#include "support/byte_order.h"
#include "support/error_code.h"

namespace Burn {

namespace {

// Lays the value out low byte first in the four bytes sent as payload: 4096 (0x1000) becomes 00 10
// 00 00.
std::array<uint8_t, 4> U32Payload(uint32_t value) {
    std::array<uint8_t, 4> payload{};
    Support::PutLe32(payload.data(), value);
    return payload;
}

// Pads to at least eight digits and cuts nothing off: 4096 gives 0x00001000, while a value above
// 32 bits simply grows longer.
std::string Hex(uint64_t value) { return fmt::format(FMT_COMPILE("0x{:08X}"), value); }

}  // namespace

// An acknowledgement that is already noted is taken and cleared in one atomic step, so it counts
// for one call, which then succeeds without sending a frame.
RequestResult BurnCmd::Handshake(uint32_t timeout) {
    if (_handshakeAck.exchange(false)) return RequestResult{true, Package::PCK_REP_HANDSHAKE, "Handshake", {}};
    const uint8_t unused[3] = {};
    RequestResult result = Exchange("Handshake", Package::PCK_CMD_HANDSHAKE, unused, sizeof unused, timeout);
    if (result.code == Errors::PCK_ERR_SEND) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kHandshakeSendPauseMs));
    }
    // An answer to an earlier attempt that came during this one counts.
    if (_handshakeAck) result.ok = true;
    // Used up here, or the next call would take the same acknowledgement for a new one and skip
    // its own exchange.
    if (result.ok) _handshakeAck = false;
    return result;
}

RequestResult BurnCmd::Connect(uint32_t timeout) {
    return Exchange("Connect", Package::PCK_CMD_CONNECT, nullptr, 0, timeout);
}

// Succeeds with code 0 and sends nothing when _uartBurn is 0, when the port's current speed cannot
// be read or reads 0, or when it already equals the target.
RequestResult BurnCmd::ChangeBaud(uint32_t timeout) {
    const RequestResult unchanged{true, 0, "ChangeBaud", {}};
    if (_uartBurn == 0) return unchanged;
    auto link = GetDataLink();
    if (!link) return Fail(Errors::PCK_ERR_UNKNOWN, "ChangeBaud", "no data link");
    int current = 0;
    if (!link->GetOption(DataLinks::OPTION_BAUDRATE, &current) || current == 0 ||
        static_cast<uint32_t>(current) == _targetBaud) {
        return unchanged;
    }
    const auto payload = U32Payload(_targetBaud);
    // The request and its answer still travel at the old speed, so the port may be switched only
    // after the device has agreed.
    RequestResult result = Exchange("ChangeBaud", Package::PCK_CMD_CHANGE_BAUD, payload.data(), payload.size(),
                                    timeout, fmt::format("from {} to {} bps", current, _targetBaud));
    int target = static_cast<int>(_targetBaud);
    // After a refused or unanswered request the host's port stays at the speed it had.
    if (!result) return result;
    if (!link->SetOption(DataLinks::OPTION_BAUDRATE, &target)) {
        return Fail(Errors::PCK_ERR_UNKNOWN, "ChangeBaud", "the port refused " + std::to_string(target) + " bps");
    }
    // The device switches after its answer; give it time before the next frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(kBaudSwitchPauseMs));
    return result;
}

// Does not check the id itself: StartPartitionBurn and StartRead test its length before they call
// this.
RequestResult BurnCmd::SendPartitionRequest(const char* step, uint16_t cmd, const std::string& id, uint64_t size,
                                            uint32_t timeout, std::string detail) {
    const Package::PartitionForm form = Package::EncodePartitionForm(id, size);
    return Exchange(step, cmd, form.data(), form.size(), timeout, std::move(detail));
}

RequestResult BurnCmd::StartBurn(const std::string& id, uint64_t size, uint32_t timeout) {
    return StartPartitionBurn(Package::PCK_CMD_START_BURN, id, size, timeout);
}

RequestResult BurnCmd::StartBurnFS(const std::string& id, uint64_t size, uint32_t timeout) {
    return StartPartitionBurn(Package::PCK_CMD_START_BURN_FS, id, size, timeout);
}

RequestResult BurnCmd::StartPartitionBurn(uint16_t cmd, const std::string& id, uint64_t size, uint32_t timeout) {
    // Built before the check because the failure and the request both carry it; id "boot" with
    // size 4096 reads "id boot, size 0x00001000".
    std::string detail = "id " + id + ", size " + Hex(size);
    if (size == 0 || id.empty() || id.size() > Package::kMaxPartitionIdLength) {
        return Fail(Errors::PCK_ERR_SIZE, "Start burn", "invalid partition id or size: " + detail);
    }
    return SendPartitionRequest("Start burn", cmd, id, size, timeout, std::move(detail));
}

// Also serves the erase. These commands need no size from the caller, so the form carries 0, which
// StartPartitionBurn would reject.
RequestResult BurnCmd::StartRead(const char* step, uint16_t cmd, const std::string& id, uint32_t timeout) {
    if (id.empty() || id.size() > Package::kMaxPartitionIdLength) {
        return Fail(Errors::PCK_ERR_SIZE, step, "invalid partition id");
    }
    return SendPartitionRequest(step, cmd, id, 0, timeout, "id " + id);
}

RequestResult BurnCmd::StartBackup(const std::string& id, uint32_t timeout) {
    return StartRead("Start backup", Package::PCK_CMD_START_BACKUP, id, timeout);
}

// Reports under the same step name as StartBackup; only the command code tells the two apart.
RequestResult BurnCmd::StartDumpFS(const std::string& id, uint32_t timeout) {
    return StartRead("Start backup", Package::PCK_CMD_START_DUMP_FS, id, timeout);
}

RequestResult BurnCmd::ErasePart(const std::string& id) {
    return StartRead("Erase part", Package::PCK_CMD_ERASE_PART, id, kErasePartTimeoutMs);
}

// Only length goes to the device; total appears just in the detail text. The result is handed on
// by reference, not copied as in the other requests, so read it before starting another request.
const RequestResult& BurnCmd::ReadData(uint32_t length, uint32_t timeout, uint64_t total) {
    const auto payload = U32Payload(length);
    return Exchange("Read", Package::PCK_CMD_READ, payload.data(), payload.size(), timeout,
                    fmt::format(FMT_COMPILE("{} bytes, total {}"), length, Hex(total)));
}

RequestResult BurnCmd::EndRead(uint32_t timeout) {
    return Exchange("End read", Package::PCK_CMD_END_READ, nullptr, 0, timeout);
}

}  // namespace Burn
