// The requests that BurnCmd builds itself: handshake, connect, baud change,
// and the starts, reads and erases that name a partition.
#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <thread>

#include "burn/burn_cmd.h"
#include "protocol/partition_form.h"
#include "support/byte_order.h"
#include "support/error_code.h"

namespace Burn {

namespace {

constexpr uint32_t kErasePartTimeoutMs = 30000;

std::array<uint8_t, 4> U32Payload(uint32_t value) {
    std::array<uint8_t, 4> payload{};
    Support::PutLe32(payload.data(), value);
    return payload;
}

}  // namespace

bool BurnCmd::Handshake(uint32_t timeout) {
    if (_handshakeAck.exchange(false)) return true;
    const uint8_t unused[3] = {};
    bool result = SendRequest(Package::PCK_CMD_HANDSHAKE, unused, sizeof unused, timeout);
    if (_last_opr_code == Errors::PCK_ERR_SEND) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (_handshakeAck) result = true;
    if (result) _handshakeAck = false;
    LogCmdOpr(result, "Handshake");
    return result;
}

bool BurnCmd::Connect(uint32_t timeout) {
    const bool result = SendRequest(Package::PCK_CMD_CONNECT, nullptr, 0, timeout);
    LogCmdOpr(result, "Connect");
    return result;
}

bool BurnCmd::ChangeBaud(uint32_t timeout) {
    if (_uartBurn == 0) return true;
    auto link = GetDataLink();
    if (!link) return false;
    int current = 0;
    if (!link->GetOption(DataLinks::OPTION_BAUDRATE, &current) || current == 0 ||
        static_cast<uint32_t>(current) == _targetBaud) {
        return true;
    }
    const auto payload = U32Payload(_targetBaud);
    const bool result = SendRequest(Package::PCK_CMD_CHANGE_BAUD, payload.data(), payload.size(), timeout);
    LogCmdOpr(result, "ChangeBaud: from %d to %d bps", current, static_cast<int>(_targetBaud));
    int target = static_cast<int>(_targetBaud);
    if (!result || !link->SetOption(DataLinks::OPTION_BAUDRATE, &target)) return false;
    // The device switches after its answer; give it time before the next frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
}

bool BurnCmd::RefuseInvalidDumpId(const std::string& id) {
    if (!id.empty() && id.size() <= Package::kMaxPartitionIdLength) return false;
    LogCmdOpr(false, "[COM %d] invalid dump partition ID", static_cast<int>(_port));
    _last_opr_code = Errors::PCK_ERR_SIZE;
    return true;
}

bool BurnCmd::SendPartitionRequest(uint16_t cmd, const std::string& id, uint64_t size, uint32_t timeout) {
    const Package::PartitionForm form = Package::EncodePartitionForm(id, size);
    return SendRequest(cmd, form.data(), form.size(), timeout);
}

bool BurnCmd::StartBurn(const std::string& id, uint64_t size, uint32_t timeout) {
    return StartPartitionBurn(Package::PCK_CMD_START_BURN, id, size, timeout);
}

bool BurnCmd::StartBurnFS(const std::string& id, uint64_t size, uint32_t timeout) {
    return StartPartitionBurn(Package::PCK_CMD_START_BURN_FS, id, size, timeout);
}

bool BurnCmd::StartPartitionBurn(uint16_t cmd, const std::string& id, uint64_t size, uint32_t timeout) {
    if (size == 0 || id.empty() || id.size() > Package::kMaxPartitionIdLength) {
        LogCmdOpr(false, "[COM %d] invalid burn partition ID or size: 0x%08llX", static_cast<int>(_port),
                  static_cast<unsigned long long>(size));
        _last_opr_code = Errors::PCK_ERR_SIZE;
        return false;
    }
    const bool result = SendPartitionRequest(cmd, id, size, timeout);
    LogCmdOpr(result, "Start burn id: %s, size: 0x%08llX", id.c_str(), static_cast<unsigned long long>(size));
    return result;
}

bool BurnCmd::StartBackup(const std::string& id, uint32_t timeout) {
    if (RefuseInvalidDumpId(id)) return false;
    const bool result = SendPartitionRequest(Package::PCK_CMD_START_BACKUP, id, 0, timeout);
    SPDLOG_INFO("_last_opr_code:{}", _last_opr_code.load());
    LogCmdOpr(result, "Start backup id: %s", id.c_str());
    return result;
}

bool BurnCmd::StartDumpFS(const std::string& id, uint32_t timeout) {
    if (RefuseInvalidDumpId(id)) return false;
    const bool result = SendPartitionRequest(Package::PCK_CMD_START_DUMP_FS, id, 0, timeout);
    LogCmdOpr(result, "Start backup id: %s", id.c_str());
    return result;
}

bool BurnCmd::ErasePart(const std::string& id) {
    if (RefuseInvalidDumpId(id)) return false;
    const bool result = SendPartitionRequest(Package::PCK_CMD_ERASE_PART, id, 0, kErasePartTimeoutMs);
    LogCmdOpr(result, "Erase Part id: %s", id.c_str());
    return result;
}

bool BurnCmd::ReadData(uint32_t length, uint32_t timeout, uint64_t total) {
    const auto payload = U32Payload(length);
    const bool result = SendRequest(Package::PCK_CMD_READ, payload.data(), payload.size(), timeout);
    LogCmdOpr(result, "Read size: %08d, total: %08lld (0x%08llX)", static_cast<int>(length),
              static_cast<long long>(total), static_cast<unsigned long long>(total));
    return result;
}

bool BurnCmd::EndRead(uint32_t timeout) {
    const bool result = SendRequest(Package::PCK_CMD_END_READ, nullptr, 0, timeout);
    LogCmdOpr(result, "End read");
    return result;
}

}  // namespace Burn
