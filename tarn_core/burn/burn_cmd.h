// SPDX-License-Identifier: Apache-2.0
// The request/reply engine of one port: frames requests, writes them to the
// port's data link and reads the reply on the sender's own thread while the
// request waits; a receive thread reads the link the rest of the time. A
// reply answers only the request that waits for it, and only when its kind
// fits that request. Once the
// conversation is checked (the downloader's), a reply that answers no
// request puts the port out of step; before that, such replies are dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "connection/connection.h"
#include "protocol/cmd_codes.h"
#include "protocol/package.h"
#include "burn/cmd_timeouts.h"
#include "burn/request_result.h"
#include "burn/progress_observer.h"

namespace Burn {

class BurnCmd {
public:
    BurnCmd();
    ~BurnCmd();
    BurnCmd(const BurnCmd&) = delete;
    BurnCmd& operator=(const BurnCmd&) = delete;

    [[nodiscard]] bool Init(std::shared_ptr<Connections::Connection> connection, uint32_t port, uint32_t targetBaud,
                            int uartBurn, Burn::IProcObserver* observer);
    [[nodiscard]] bool Start();
    void Stop();

    // The one way a request reaches the device: frames and sends it, waits
    // for its reply (timeout in ms: 0 sends only, kWaitForever waits without
    // limit), checks that the reply answers it, and writes one trace line
    // naming the step, the request, the outcome and detail. The result is
    // also the port's last result, answered by reference: a burn sends one
    // request per chunk.
    [[nodiscard]] const RequestResult& Exchange(const char* step, uint16_t cmd, const uint8_t* payload, uint16_t len,
                                                uint32_t timeout, std::string detail = {});
    // A step that failed without a device's answer (a stop, a file, a size
    // refused before sending) becomes the port's last result, logged once.
    RequestResult Fail(uint32_t code, const char* step, std::string detail = {});
    // The last request's result, or the last failure recorded (sender's thread).
    const RequestResult& LastResult() const { return _lastResult; }
    uint32_t LastOprCode() const { return _lastResult.code; }
    std::shared_ptr<DataLinks::DataLink> GetDataLink();
    // The device went away under the link: a read or a write found the line
    // hung up (any thread).
    bool LineFailed() const { return _connection && _connection->_datalink && _connection->_datalink->LineFailed(); }

    // Requests of the command layer itself.
    [[nodiscard]] RequestResult Handshake(uint32_t timeout);
    [[nodiscard]] RequestResult Connect(uint32_t timeout);
    [[nodiscard]] RequestResult ChangeBaud(uint32_t timeout);
    [[nodiscard]] RequestResult StartBurn(const std::string& id, uint64_t size, uint32_t timeout);
    [[nodiscard]] RequestResult StartBurnFS(const std::string& id, uint64_t size, uint32_t timeout);
    [[nodiscard]] RequestResult StartBackup(const std::string& id, uint32_t timeout);
    [[nodiscard]] RequestResult StartDumpFS(const std::string& id, uint32_t timeout);
    [[nodiscard]] const RequestResult& ReadData(uint32_t length, uint32_t timeout, uint64_t total);
    [[nodiscard]] RequestResult EndRead(uint32_t timeout);
    [[nodiscard]] RequestResult ErasePart(const std::string& id);

    // Feeds received bytes to the receiver and hands each finished reply to
    // the waiting request; runs on the thread that read them.
    void ProcessData(const uint8_t* data, uint32_t size);

    void SetChecksumMode(uint32_t mode);
    // Frees the two packet buffers of a stopped command layer (a job being
    // disposed of); requests fail afterwards.
    void ReleaseBuffers();
    // Forgets a handshake answer that came after its request had given up.
    void ClearHandshakeAck() { _handshakeAck = false; }
    const uint8_t* RecvBuffer() const { return _pkg_recv_buff.get(); }
    uint32_t RecvLen() const { return _recvLen; }
    const std::string& Uid() const { return _uid; }
    uint32_t Port() const { return _port; }
    // Replies that answered no request (none waited, or another reply had
    // answered it first) since Init.
    uint32_t DroppedReplies() const { return _droppedReplies; }

    // From now on each request has one reply: a second one, or one while no
    // reply is due (also the late reply of a request that gave up), puts the
    // port out of step for good, and every later request fails with 274
    // without being sent. A handshake ends the check (late answers to
    // earlier attempts are allowed there); the next call starts it again.
    void CheckConversation();
    bool OutOfStep() const { return _outOfStep; }
    // Returns once nothing has been sent or received for kQuietLinkMs, so
    // that a reply still on its way after the last request is counted before
    // the device is judged; at once when the conversation is not checked,
    // the port is stopped or already out of step. A line that never goes
    // quiet is given up after kQuietLinkLimitMs.
    void AwaitQuietLink();

private:
    // Frames, sends and waits; the verdict, with the reply code in _last_opr_code.
    [[nodiscard]] bool SendRequest(uint16_t cmd, const uint8_t* payload, uint16_t len, uint32_t timeout);
    [[nodiscard]] bool SendAndWaitResponse(const uint8_t* buffer, uint32_t length, uint32_t timeout);
    void Recv_Thread();
    void RecvThread();
    // Whose turn it is to read the link (burn_cmd_link.cpp). The sender
    // takes the link for a request, stopping a read of the receive thread
    // first, and gives it back afterwards; the receive thread waits for its
    // turn while the sender holds the link and for kReceiverLeaseMs after,
    // so that a run of requests never hands the link over between them.
    void TakeLink(DataLinks::DataLink& link);
    void ReleaseLink();
    // On the receive thread: false once it is to end (a stop, a fault, a
    // link given up).
    [[nodiscard]] bool AwaitTurnToRead();
    void EndTurn();
    // One read of the link by the thread whose turn it is, its bytes fed to
    // the receiver; a run of failed reads gives the link up.
    DataLinks::ReadEnd ReadLink(DataLinks::DataLink& link, uint32_t timeout);
    // Feeds the first count bytes of the read chunk under the crash guard;
    // a fault ends the port.
    void TakeIn(uint32_t count);
    void EndAfterReceiveFault();
    // Both hold the receiver's lock.
    void FeedReceiver(const uint8_t* data, uint32_t size);
    void Deliver(const uint8_t* frame);
    void DropReply(uint16_t code, const char* why);
    // Under _respMutex: counts a reply against the one that is due; false
    // (and the port out of step) when none was.
    [[nodiscard]] bool CountReply(uint16_t code, uint16_t len);
    void NoteActivity();
    // Under _respMutex: ends the wait of the waiting request with verdict;
    // the sender is woken by WakeAnsweredSender once the locks are released.
    void Answer(bool verdict);
    void WakeAnsweredSender();
    // The sender's wait for the answer to its request: reads the link until
    // the request is answered, its time runs out or a stop ends it; false
    // when the time ran out.
    [[nodiscard]] bool AwaitAnswer(DataLinks::DataLink& link, uint32_t timeout);
    [[nodiscard]] bool WaitResponse(DataLinks::DataLink& link, uint32_t timeout);
    // The request's exchange once the sender holds the link.
    [[nodiscard]] bool Converse(DataLinks::DataLink& link, const uint8_t* buffer, uint32_t length, uint32_t timeout);
    // The UID of an accepted UID reply becomes the device's, on the sender's thread.
    void TakeUid();
    // After a fault on the receive thread: sets 259 and answers true.
    [[nodiscard]] bool RefuseAfterReceiveFault();
    // Sends a request that names a partition; the id must fit the form.
    [[nodiscard]] RequestResult SendPartitionRequest(const char* step, uint16_t cmd, const std::string& id,
                                                     uint64_t size, uint32_t timeout, std::string detail);
    [[nodiscard]] RequestResult StartPartitionBurn(uint16_t cmd, const std::string& id, uint64_t size,
                                                   uint32_t timeout);
    [[nodiscard]] RequestResult StartRead(const char* step, uint16_t cmd, const std::string& id, uint32_t timeout);

    std::atomic<bool> _running{false};
    std::atomic<bool> _handshakeAck{false};
    // The reply code of the request in flight, set by the receive thread.
    std::atomic<uint32_t> _last_opr_code{0};
    RequestResult _lastResult;  // sender's thread
    std::atomic<uint32_t> _lastSentCmd{0};  // read by the receive thread
    std::atomic<uint32_t> _droppedReplies{0};
    std::unique_ptr<uint8_t[]> _pkg_send_buff;
    std::unique_ptr<uint8_t[]> _pkg_recv_buff;
    // Bytes taken from the link by one read, by whichever thread holds it.
    static constexpr uint64_t kReadChunkSize = 0x10000 + 11;  // a whole data reply of the largest kind
    std::unique_ptr<uint8_t[]> _readChunk;
    uint32_t _recvLen = 0;
    std::string _uid;
    std::mutex _respMutex;
    std::condition_variable _respCond;
    // Guarded by _respMutex: the request whose reply is awaited, if any;
    // whether its wait has ended and with which verdict; the UID an
    // accepted UID reply carried.
    std::optional<uint16_t> _awaiting;
    bool _respArrived = false;
    bool _respResult = false;
    std::string _replyUid;
    // Set by Answer, taken by WakeAnsweredSender on the receive thread.
    bool _answerPending = false;
    // The conversation check: whether it runs, whether the device owes a
    // reply to the last request, and that request and what answered it,
    // for the log line of a reply that answers none.
    bool _checking = false;
    bool _replyDue = false;
    struct FrameHead {
        uint16_t cmd = 0;
        uint16_t len = 0;
    };
    FrameHead _lastRequest;
    std::optional<FrameHead> _lastReply;
    std::atomic<bool> _outOfStep{false};
    // Steady-clock time of the last byte sent or received, in nanoseconds.
    std::atomic<int64_t> _lastActivityNs{0};
    std::shared_ptr<std::thread> _recv_thread;
    std::atomic<bool> _stopRecv{true};
    // Guarded by _linkMutex: whether the sender holds the link, whether the
    // receive thread is reading it, and when the sender last gave it back.
    std::mutex _linkMutex;
    std::condition_variable _linkCond;
    bool _senderHoldsLink = false;
    bool _recvReading = false;
    std::chrono::steady_clock::time_point _linkFreed;
    // Failed reads in a row, by either thread; at kRecvFailureBudget the
    // link is given up and nobody reads it again until the next Start.
    std::atomic<int> _failedReads{0};
    std::atomic<bool> _linkGivenUp{false};
    std::shared_ptr<Connections::Connection> _connection;
    uint32_t _port = 0;
    Package::PackageContext _pkgContext;
    uint32_t _targetBaud = 0;
    int _uartBurn = 0;
    Burn::IProcObserver* _observer = nullptr;
    std::atomic<bool> _started{false};
    // Set when the receive thread ended by a fault: the port is finished.
    std::atomic<bool> _recvFailed{false};
    bool _recvHoldsLock = false;      // the thread feeding the receiver is inside its lock
    bool _recvHoldsRespLock = false;  // ... and inside _respMutex
};

}  // namespace Burn
