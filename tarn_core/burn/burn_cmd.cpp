// SPDX-License-Identifier: Apache-2.0
// The engine of BurnCmd: sending a frame and waiting for its verdict, the
// receive thread, matching replies to the waiting request, and starting and
// stopping.
#include "burn/burn_cmd.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstring>
#include <new>

#ifdef TARN_TEST_RECV_FAULT
#include <sys/mman.h>
#endif

#include "burn/burn_file_item.h"
#include "burn/uid_log.h"
#include "protocol/reply_fit.h"
#include "support/byte_order.h"
#include "support/console.h"
#include "support/crash_guard.h"
#include "support/error_code.h"
#include "support/file_logger.h"

namespace Burn {

namespace {

// What the caller added to a request, as the end of its log line.
std::string DetailText(const RequestResult& result) {
    return result.detail.empty() ? std::string() : " (" + result.detail + ")";
}

// A reply code as the trace line names it.
std::string ReplyName(uint32_t code) {
    switch (code) {
        case 0: return "sent";
        case Package::PCK_REP_ACK: return "ACK";
        case Package::PCK_REP_HANDSHAKE: return "HANDSHAKE";
        case Package::PCK_REP_DATA:
        case Package::PCK_REP_DATA_ALT: return "DATA";
        case Package::PCK_REP_UID: return "UID";
        case Package::PCK_REP_OK_ALT: return "OK";
        case Package::PCK_REP_PTABLE_MATCH: return "PTABLE MATCH";
        default: return Errors::ErrorCodeText(static_cast<int>(code));
    }
}

uint8_t* AllocateFrameBuffer() { return new (std::nothrow) uint8_t[Package::kFrameBufferSize]; }

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where the payload length sits in a frame: behind the magic and the code.
constexpr uint32_t kFrameLenOffset = 6;

// Says whether the receive thread is inside the receiver's lock; after a
// fault the guard leaves the scope without running this destructor.
class ReceiverLockMark {
public:
    explicit ReceiverLockMark(bool& held) : _held(held) { _held = true; }
    ~ReceiverLockMark() { _held = false; }
    ReceiverLockMark(const ReceiverLockMark&) = delete;
    ReceiverLockMark& operator=(const ReceiverLockMark&) = delete;

private:
    bool& _held;
};

#ifdef TARN_TEST_RECV_FAULT
void RaiseTestFault() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}
#endif

}  // namespace

BurnCmd::BurnCmd() = default;

// A receive thread still running would otherwise outlive the object it reads.
BurnCmd::~BurnCmd() {
    Stop();
    if (_recv_thread && _recv_thread->joinable()) _recv_thread->join();
}

bool BurnCmd::Init(std::shared_ptr<Connections::Connection> connection, uint32_t port, uint32_t targetBaud,
                   int uartBurn, Burn::IProcObserver* observer) {
    _connection = std::move(connection);
    _port = port;
    _targetBaud = targetBaud;
    _uartBurn = uartBurn;
    _observer = observer;
    _pkg_send_buff.reset(AllocateFrameBuffer());
    _pkg_recv_buff.reset(AllocateFrameBuffer());
    _readChunk.reset(new (std::nothrow) uint8_t[kReadChunkSize]);
    _last_opr_code = 0;
    _droppedReplies = 0;
    if (!_pkg_send_buff || !_pkg_recv_buff || !_readChunk) {
        SPDLOG_ERROR(!_pkg_send_buff   ? "[BurnCmd::Init] _pkg_send_buff malloc failed "
                     : !_pkg_recv_buff ? "[BurnCmd::Init] _pkg_recv_buff malloc failed "
                                       : "[BurnCmd::Init] read buffer malloc failed");
        ReleaseBuffers();
        return false;
    }
    if (!_pkgContext.Allocated()) {
        SPDLOG_ERROR("[BurnCmd::Init] receiver buffers are missing");
        return false;
    }
    return true;
}

void BurnCmd::ReleaseBuffers() {
    _pkg_send_buff.reset();
    _pkg_recv_buff.reset();
    _readChunk.reset();
}

std::shared_ptr<DataLinks::DataLink> BurnCmd::GetDataLink() {
    if (!_connection) {
        Support::PrintLine("_connection is nullptr ");
        SPDLOG_INFO("[BurnCmd::GetDataLink()] _connection is nullptr");
        return nullptr;
    }
    if (!_connection->_datalink) {
        Support::PrintLine("datalink is nullptr ");
        SPDLOG_INFO("[BurnCmd::GetDataLink()] datalink is nullptr");
    }
    return _connection->_datalink;
}

void BurnCmd::SetChecksumMode(uint32_t mode) {
    if (_recvFailed) return;
    std::lock_guard<std::mutex> lock(_pkgContext.Mutex());
    _pkgContext.SetChecksumMode(mode);
}

const RequestResult& BurnCmd::Exchange(const char* step, uint16_t cmd, const uint8_t* payload, uint16_t len,
                                       uint32_t timeout, std::string detail) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = SendRequest(cmd, payload, len, timeout);
    _lastResult = RequestResult{ok, _last_opr_code, step, std::move(detail)};
    // The trace line is made only when a sink takes it: a burn sends one request per chunk.
    const spdlog::level::level_enum level = ok ? spdlog::level::info : spdlog::level::err;
    if (Support::DefaultLoggerKeeps(level)) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        spdlog::default_logger_raw()->log(spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, level,
                                          "[COM {}] {} 0x{:02x} -> {} 0x{:02x}, {} bytes, {:.3f} s{}", _port, step, cmd,
                                          ReplyName(_lastResult.code), _lastResult.code, len, seconds,
                                          DetailText(_lastResult));
    }
    return _lastResult;
}

RequestResult BurnCmd::Fail(uint32_t code, const char* step, std::string detail) {
    _last_opr_code = code;
    _lastResult = RequestResult{false, code, step, std::move(detail)};
    SPDLOG_ERROR("[COM {}] {} -> {} 0x{:x}{}", _port, step, ReplyName(code), code, DetailText(_lastResult));
    return _lastResult;
}

bool BurnCmd::SendRequest(uint16_t cmd, const uint8_t* payload, uint16_t len, uint32_t timeout) {
    if (!_pkg_send_buff) return false;  // Init failed or never ran
    if (RefuseAfterReceiveFault()) return false;
    Package::PackageHeader header{cmd, len, payload};
    uint32_t length = 0;
    if (!Package::WrapPackage(_pkgContext, header, _pkg_send_buff.get(), length)) return false;
    _lastSentCmd = cmd;
    return SendAndWaitResponse(_pkg_send_buff.get(), length, timeout);
}

bool BurnCmd::RefuseAfterReceiveFault() {
    if (!_recvFailed) return false;
    _last_opr_code = Errors::PCK_ERR_UNKNOWN;
    return true;
}

bool BurnCmd::SendAndWaitResponse(const uint8_t* buffer, uint32_t length, uint32_t timeout) {
    if (_last_opr_code == Errors::PCK_ERR_CANCEL) return false;
    if (RefuseAfterReceiveFault()) return false;
    auto link = GetDataLink();
    if (!link) {
        _last_opr_code = Errors::PCK_ERR_PORT_OPEN;
        Support::PrintLine("datalink is nullptr ");
        SPDLOG_WARN("[BurnCmd::SendAndWaitResponse() ] port: {} datalink is nullptr", _port);
        return false;
    }
    TakeLink(*link);
    // What came since the last read answers no request of this send: it is
    // taken in before the request goes out, as it would have been had the
    // receive thread read it when it came.
    if (!_linkGivenUp) ReadLink(*link, 0);
    const bool answered = Converse(*link, buffer, length, timeout);
    ReleaseLink();
    return answered;
}

bool BurnCmd::Converse(DataLinks::DataLink& link, const uint8_t* buffer, uint32_t length, uint32_t timeout) {
    {
        // Bytes taken in so far belong to no request of this send; what is
        // read from now on may answer it.
        std::lock_guard<std::mutex> receiverLock(_pkgContext.Mutex());
        // Between handshake attempts the receiver keeps its state, so that a
        // late answer to an earlier attempt still counts.
        const bool handshake = _lastSentCmd == Package::PCK_CMD_HANDSHAKE;
        if (!handshake) _pkgContext.Reset();
        std::lock_guard<std::mutex> lock(_respMutex);
        // Every reply read so far has been counted: one that answered no
        // request ends the conversation before anything more is sent.
        if (_outOfStep) {
            _last_opr_code = Errors::PCK_ERR_PROTOCOL;
            return false;
        }
        if (handshake) _checking = false;
        _replyDue = _checking;
        _lastRequest =
            FrameHead{static_cast<uint16_t>(_lastSentCmd.load()),
                      length > kFrameLenOffset + 1 ? Support::GetLe16(buffer + kFrameLenOffset) : uint16_t{0}};
        _lastReply.reset();
        _last_opr_code = 0;
        _respArrived = false;
        if (timeout != 0) _awaiting = static_cast<uint16_t>(_lastSentCmd.load());
    }
    NoteActivity();
    if (link.Write(buffer, length) != length) {
        SPDLOG_ERROR("[BurnCmd::SendAndWaitResponse() ] port: {} datalink->Write failed", _port);
        std::lock_guard<std::mutex> lock(_respMutex);
        _awaiting.reset();
        _last_opr_code = Errors::PCK_ERR_SEND;
        return false;
    }
    if (timeout == 0) return true;
    if (!_started || !WaitResponse(link, timeout)) return false;
    if (_lastSentCmd == Package::PCK_CMD_READ_UID) TakeUid();
    return true;
}

bool BurnCmd::WaitResponse(DataLinks::DataLink& link, uint32_t timeout) {
    const bool inTime = AwaitAnswer(link, timeout);
    std::lock_guard<std::mutex> lock(_respMutex);
    // From here on a reply answers nothing: the request has given up.
    _awaiting.reset();
    if (!inTime) {
        // Its late reply would be taken for the next request's.
        _replyDue = false;
        uint32_t none = 0;
        _last_opr_code.compare_exchange_strong(none, Errors::PCK_ERR_TIMEOUT);
        return false;
    }
    if (RefuseAfterReceiveFault()) return false;
    // A wake-up by Stop is no answer from the device, whatever the last reply
    // said; the caller's own stop flag turns it into a cancel.
    return _started && _respResult;
}

void BurnCmd::CheckConversation() {
    std::lock_guard<std::mutex> lock(_respMutex);
    _checking = true;
    _replyDue = false;
}

void BurnCmd::AwaitQuietLink() {
    {
        std::lock_guard<std::mutex> lock(_respMutex);
        if (!_checking) return;
    }
    const auto link = _connection ? _connection->_datalink : nullptr;
    if (!link || !_readChunk) return;
    // The sender reads the line itself while it waits, so that a reply on
    // its way is counted the moment it comes; bytes already waiting are
    // taken in before the line is called quiet.
    TakeLink(*link);
    const int64_t quietNs = int64_t{kQuietLinkMs} * 1000000;
    const int64_t limit = SteadyNowNs() + int64_t{kQuietLinkLimitMs} * 1000000;
    while (_started && !_outOfStep) {
        const int64_t now = SteadyNowNs();
        const int64_t quietFor = now - _lastActivityNs;
        const bool quiet = quietFor >= quietNs;
        if (!quiet && now >= limit) {
            SPDLOG_WARN("[COM {}] the line did not go quiet within {} ms of the last request", _port,
                        kQuietLinkLimitMs);
            break;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(quiet ? 0 : quietNs - quietFor));
        if (_linkGivenUp) {
            if (quiet) break;
            std::this_thread::sleep_for(left);
        } else if (ReadLink(*link, static_cast<uint32_t>(left.count())) == DataLinks::ReadEnd::Deadline && quiet) {
            break;
        }
    }
    ReleaseLink();
}

void BurnCmd::NoteActivity() { _lastActivityNs = SteadyNowNs(); }

void BurnCmd::TakeUid() {
    std::lock_guard<std::mutex> lock(_respMutex);
    _uid = _replyUid;
}

bool BurnCmd::Start() {
    auto link = GetDataLink();
    if (!link) {
        Support::PrintLine("datalink is nullptr ");
        SPDLOG_INFO("[BurnCmd::Start] datalink is nullptr ");
        return false;
    }
    if (!link->IsOpen() && !link->Open()) {
        Support::PrintLine("datalink is not open!");
        SPDLOG_INFO("[BurnCmd::Start] datalink is not open! ");
        return false;
    }
    if (!_running) {
        _running = true;
        _stopRecv = false;
        _failedReads = 0;
        _linkGivenUp = false;
        _recv_thread = std::make_shared<std::thread>(&BurnCmd::Recv_Thread, this);
    }
    _started = true;
    return true;
}

void BurnCmd::Stop() {
    _started = false;
    if (!_running) return;
    {
        std::lock_guard<std::mutex> lock(_respMutex);
        _respArrived = true;
        _awaiting.reset();
    }
    _respCond.notify_all();
    SPDLOG_INFO("[BurnCmd::Stop()] WakeupRcvEvent");
    {
        std::lock_guard<std::mutex> lock(_linkMutex);
        _stopRecv = true;
    }
    _linkCond.notify_all();
    auto link = GetDataLink();
    if (!link) {
        SPDLOG_ERROR("[BurnCmd::Stop()] datalink is nullptr");
        return;
    }
    if (!link->StopRead()) {
        SPDLOG_ERROR("[BurnCmd::Stop()] StopRead failed");
        return;
    }
    SPDLOG_WARN("[BurnCmd::Stop()] COM {}: _recv_thread exit begin", _port);
    if (_recv_thread && _recv_thread->joinable()) _recv_thread->join();
    _recv_thread.reset();
    SPDLOG_WARN("[BurnCmd::Stop()] COM {}: _recv_thread exit end", _port);
    if (link->IsOpen() && !link->Close()) {
        Support::PrintLine("datalink is close fail");
        SPDLOG_ERROR("[BurnCmd::Stop()] datalink is close fail");
        return;
    }
    _running = false;
}

void BurnCmd::ProcessData(const uint8_t* data, uint32_t size) {
    {
        std::lock_guard<std::mutex> lock(_pkgContext.Mutex());
        const ReceiverLockMark mark(_recvHoldsLock);
        FeedReceiver(data, size);
    }
    WakeAnsweredSender();
}

void BurnCmd::WakeAnsweredSender() {
    // Woken only once both locks are free, so that the sender neither blocks
    // on _respMutex nor on the receiver's lock when it frames the next request.
    if (!_answerPending) return;
    _answerPending = false;
    _respCond.notify_all();
}

void BurnCmd::FeedReceiver(const uint8_t* data, uint32_t size) {
#ifdef TARN_TEST_RECV_FAULT
    // Test builds only: a processor fault while the receiver's lock is held.
    if (size > 0 && data[0] == TARN_TEST_RECV_FAULT) RaiseTestFault();
#endif
    if (data != nullptr && size != 0) Package::UnwrapPackage(_pkgContext, data, size);
    const uint8_t* frames[3];
    const uint32_t completed = _pkgContext.CompletedFrames();
    const uint32_t count = _pkgContext.TakeFrames(frames);
    const uint32_t errors = _pkgContext.TakeErrors();
    if (completed > count) {
        _droppedReplies += completed - count;
        SPDLOG_WARN("[COM {}] {} replies in one read overwritten by later ones, dropped", _port, completed - count);
        std::lock_guard<std::mutex> lock(_respMutex);
        // More replies than one request can have.
        if (_checking && !_outOfStep) {
            _outOfStep = true;
            SPDLOG_ERROR("[COM {}] out of step: {} replies in one read after request 0x{:x}", _port, completed,
                         _lastRequest.cmd);
        }
    }
    // The frames stay valid until this thread feeds the receiver again.
    for (uint32_t i = 0; i < count; ++i) Deliver(frames[i]);
    if (count != 0) return;
    std::lock_guard<std::mutex> lock(_respMutex);
    if (!_awaiting || _respArrived) return;
    if (errors & (Package::ERR_LENGTH | Package::ERR_CHECKSUM)) {
        _last_opr_code = Errors::PCK_ERR_DECODE;
        _replyDue = false;
        Answer(false);
        return;
    }
    // An incomplete reply keeps the sender waiting for the rest.
    _last_opr_code = Errors::PCK_ERR_INCOMPLETE_DATA;
    SPDLOG_INFO("[ProcessData] PCK_ERR_INCOMPLETE_DATA");
}

void BurnCmd::Deliver(const uint8_t* frame) {
    const uint16_t cmd = Support::GetLe16(frame);
    const uint16_t len = Support::GetLe16(frame + 2);
    const uint8_t* payload = frame + 4;
    std::lock_guard<std::mutex> lock(_respMutex);
    const ReceiverLockMark mark(_recvHoldsRespLock);
    // Handshake answers stay outside the count: the boot ROM and the
    // downloader may answer an attempt after the host has tried again.
    if (cmd != Package::PCK_REP_HANDSHAKE && !CountReply(cmd, len)) return;
    if (!_awaiting || _respArrived) {
        // A handshake answer between attempts is kept for the next attempt.
        if (cmd == Package::PCK_REP_HANDSHAKE && _lastSentCmd == Package::PCK_CMD_HANDSHAKE) {
            _handshakeAck = true;
            return;
        }
        DropReply(cmd, _awaiting ? "the request has its answer" : "no request waits");
        return;
    }
    const uint16_t request = *_awaiting;
    switch (Package::FitOf(request, cmd)) {
        case Package::ReplyFit::LateHandshake:
            // A late answer to an earlier attempt (the boot ROM's time-out is
            // a few milliseconds). Taken as this request's reply, it would
            // shift every later reply by one and acknowledge data the device
            // never stored.
            SPDLOG_INFO("[ProcessData] late handshake answer ignored while 0x{:x} waits", request);
            return;
        case Package::ReplyFit::WrongRequest:
            SPDLOG_ERROR("[COM {}] reply 0x{:x} does not answer request 0x{:x}", _port, cmd, request);
            _last_opr_code = Errors::PCK_ERR_PROTOCOL;
            Answer(false);
            return;
        case Package::ReplyFit::Failure:
            _last_opr_code = cmd;
            if (cmd == Package::PCK_REP_INVALID_SIZE) {
                SPDLOG_ERROR("[BurnCmd::ProcessData]  ERROR: PCK_REP_INVALID_SIZE == hd.cmd, invalid data size: {}!",
                             len);
                _recvLen = len;
            }
            Answer(false);
            return;
        case Package::ReplyFit::Success: break;
    }
    _last_opr_code = cmd;
    if (cmd == Package::PCK_REP_HANDSHAKE) _handshakeAck = true;
    if (cmd == Package::PCK_REP_UID) _replyUid.assign(reinterpret_cast<const char*>(payload), len);
    if (request == Package::PCK_CMD_READ_UID && cmd != Package::PCK_REP_UID) _replyUid.clear();
    if (cmd == Package::PCK_REP_DATA || cmd == Package::PCK_REP_DATA_ALT) {
        if (len > 0 && _pkg_recv_buff) std::memcpy(_pkg_recv_buff.get(), payload, len);
        _recvLen = len;
    }
    Answer(true);
}

bool BurnCmd::CountReply(uint16_t code, uint16_t len) {
    if (!_checking) return true;
    if (_replyDue) {
        _replyDue = false;
        _lastReply = FrameHead{code, len};
        return true;
    }
    ++_droppedReplies;
    if (_outOfStep.exchange(true)) {
        SPDLOG_WARN("[COM {}] reply 0x{:x} ({} bytes) answers no request either", _port, code, len);
        return false;
    }
    const std::string answer = _lastReply
                                   ? fmt::format("was answered by 0x{:x} ({} bytes)", _lastReply->cmd, _lastReply->len)
                                   : std::string("had no readable answer in time");
    SPDLOG_ERROR("[COM {}] out of step: reply 0x{:x} ({} bytes) answers no request; request 0x{:x} ({} bytes) {}",
                 _port, code, len, _lastRequest.cmd, _lastRequest.len, answer);
    return false;
}

void BurnCmd::DropReply(uint16_t code, const char* why) {
    const uint32_t dropped = ++_droppedReplies;
    SPDLOG_WARN("[COM {}] reply 0x{:x} dropped: {} ({} dropped so far)", _port, code, why, dropped);
}

void BurnCmd::Answer(bool verdict) {
    _respResult = verdict;
    _respArrived = true;
    _awaiting.reset();
    _answerPending = true;
}

}  // namespace Burn
