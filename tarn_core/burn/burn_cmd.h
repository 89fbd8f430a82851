// The request/reply engine of one port: frames requests, writes them to the
// port's data link, and lets a receive thread reassemble and interpret the
// replies while the sender waits for the verdict.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connection/connection.h"
#include "protocol/cmd_codes.h"
#include "protocol/package.h"
#include "support/progress_observer.h"

namespace Burn {

constexpr uint32_t kWaitForever = 0xFFFFFFFF;

class BurnCmd {
public:
    BurnCmd();
    ~BurnCmd();
    BurnCmd(const BurnCmd&) = delete;
    BurnCmd& operator=(const BurnCmd&) = delete;

    [[nodiscard]] bool Init(std::shared_ptr<Connections::Connection> connection, uint32_t port, uint32_t targetBaud,
                            int uartBurn, Controller::IProcObserver* observer);
    [[nodiscard]] bool Start();
    void Stop();

    // Frames a request into the send buffer and sends it with SendAndWaitResponse.
    [[nodiscard]] bool SendRequest(uint16_t cmd, const uint8_t* payload, uint16_t len, uint32_t timeout);
    // timeout in ms: 0 sends only, kWaitForever waits without limit.
    [[nodiscard]] bool SendAndWaitResponse(const uint8_t* buffer, uint32_t length, uint32_t timeout);
    std::shared_ptr<DataLinks::DataLink> GetDataLink();
    void LogCmdOpr(bool ok, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Requests of the command layer itself.
    [[nodiscard]] bool Handshake(uint32_t timeout);
    [[nodiscard]] bool Connect(uint32_t timeout);
    [[nodiscard]] bool ChangeBaud(uint32_t timeout);
    [[nodiscard]] bool StartBurn(const std::string& id, uint64_t size, uint32_t timeout);
    [[nodiscard]] bool StartBurnFS(const std::string& id, uint64_t size, uint32_t timeout);
    [[nodiscard]] bool StartBackup(const std::string& id, uint32_t timeout);
    [[nodiscard]] bool StartDumpFS(const std::string& id, uint32_t timeout);
    [[nodiscard]] bool ReadData(uint32_t length, uint32_t timeout, uint64_t total);
    [[nodiscard]] bool EndRead(uint32_t timeout);
    [[nodiscard]] bool ErasePart(const std::string& id);

    // Interprets received bytes; runs on the receive thread.
    [[nodiscard]] bool ProcessData(const uint8_t* data, uint32_t size);

    void SetChecksumMode(uint32_t mode);
    // Frees the two packet buffers of a stopped command layer (a job being
    // disposed of); requests fail afterwards.
    void ReleaseBuffers();
    // Forgets a handshake answer that came after its request had given up.
    void ClearHandshakeAck() { _handshakeAck = false; }
    uint32_t LastOprCode() const { return _last_opr_code; }
    void SetLastOprCode(uint32_t code) { _last_opr_code = code; }
    const uint8_t* RecvBuffer() const { return _pkg_recv_buff.get(); }
    uint32_t RecvLen() const { return _recvLen; }
    const std::string& Uid() const { return _uid; }
    uint32_t Port() const { return _port; }

private:
    void Recv_Thread();
    void RecvThread();
    [[nodiscard]] bool WaitResponse(uint32_t timeout);
    void HandOverVerdict(bool verdict);
    [[nodiscard]] bool HandleUidReply(const std::string& uid);
    [[nodiscard]] bool DecidePtableMismatch();
    // After a fault on the receive thread: sets 259 and answers true.
    [[nodiscard]] bool RefuseAfterReceiveFault();
    // Sends a request that names a partition; the id must fit the form.
    [[nodiscard]] bool SendPartitionRequest(uint16_t cmd, const std::string& id, uint64_t size, uint32_t timeout);
    [[nodiscard]] bool StartPartitionBurn(uint16_t cmd, const std::string& id, uint64_t size, uint32_t timeout);
    // Logs the failure and leaves 265 when the id is empty or does not fit the form.
    [[nodiscard]] bool RefuseInvalidDumpId(const std::string& id);

    std::atomic<bool> _running{false};
    std::atomic<bool> _handshakeAck{false};
    std::atomic<uint32_t> _last_opr_code{0};
    uint32_t _lastSentCmd = 0;
    std::unique_ptr<uint8_t[]> _pkg_send_buff;
    std::unique_ptr<uint8_t[]> _pkg_recv_buff;
    uint32_t _recvLen = 0;
    std::string _uid;
    std::mutex _respMutex;
    std::condition_variable _respCond;
    bool _respArrived = false;
    bool _respResult = false;
    std::shared_ptr<std::thread> _recv_thread;
    std::atomic<bool> _stopRecv{true};
    std::shared_ptr<Connections::Connection> _connection;
    uint32_t _port = 0;
    Package::PackageContext _pkgContext;
    uint32_t _targetBaud = 0;
    int _uartBurn = 0;
    Controller::IProcObserver* _observer = nullptr;
    std::atomic<bool> _started{false};
    // Set when the receive thread ended by a fault: the port is finished.
    std::atomic<bool> _recvFailed{false};
    bool _recvHoldsLock = false;  // the receive thread is inside the receiver's lock
};

}  // namespace Burn
