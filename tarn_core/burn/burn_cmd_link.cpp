// SPDX-License-Identifier: Apache-2.0
// Who reads a port's link: the sender, while its request waits for the
// answer (no hand-over between threads per reply), and the receive thread
// the rest of the time, for replies that answer no request. One of them at
// a time; bytes are fed to the receiver by the thread that read them, under
// the crash guard.
#include <spdlog/spdlog.h>

#include "burn/burn_cmd.h"
#include "support/crash_guard.h"

namespace Burn {

namespace {

// Failed reads in a row after which the link is given up.
constexpr int kRecvFailureBudget = 5;

}  // namespace

void BurnCmd::TakeLink(DataLinks::DataLink& link) {
    std::unique_lock<std::mutex> lock(_linkMutex);
    _senderHoldsLink = true;
    if (!_recvReading) return;
    // The receive thread is inside a read: end it and let it feed what it
    // read, so that those bytes come before anything the sender reads.
    static_cast<void>(link.StopRead());
    _linkCond.wait(lock, [this] { return !_recvReading; });
}

void BurnCmd::ReleaseLink() {
    std::lock_guard<std::mutex> lock(_linkMutex);
    _senderHoldsLink = false;
    _linkFreed = std::chrono::steady_clock::now();
}

bool BurnCmd::AwaitTurnToRead() {
    const auto lease = std::chrono::milliseconds(kReceiverLeaseMs);
    std::unique_lock<std::mutex> lock(_linkMutex);
    while (!_stopRecv && !_recvFailed && !_linkGivenUp) {
        // Waking once a lease while the sender holds the link costs less
        // than a wake-up each time it gives the link back.
        if (_senderHoldsLink) {
            _linkCond.wait_for(lock, lease);
            continue;
        }
        const auto leaseEnd = _linkFreed + lease;
        if (std::chrono::steady_clock::now() >= leaseEnd) {
            _recvReading = true;
            return true;
        }
        _linkCond.wait_until(lock, leaseEnd);
    }
    return false;
}

void BurnCmd::EndTurn() {
    {
        std::lock_guard<std::mutex> lock(_linkMutex);
        _recvReading = false;
    }
    _linkCond.notify_all();
}

DataLinks::ReadEnd BurnCmd::ReadLink(DataLinks::DataLink& link, uint32_t timeout) {
    const DataLinks::ReadResult got = link.Read(_readChunk.get(), kReadChunkSize, timeout);
    if (got.end == DataLinks::ReadEnd::Failed) {
        SPDLOG_ERROR("COM {}: WaitCommEvent trigger GetLastError {}", _port, got.error);
        if (++_failedReads >= kRecvFailureBudget) _linkGivenUp = true;
        return got.end;
    }
    _failedReads = 0;
    if (got.end == DataLinks::ReadEnd::Data) TakeIn(static_cast<uint32_t>(got.count));
    return got.end;
}

void BurnCmd::TakeIn(uint32_t count) {
    // The body captures no more than the guard's callable holds without
    // allocating: this runs for every reply.
    const bool fed = Support::RunGuarded("RecvThread", [this, count] {
        // Noted before and after, so that a wait for a quiet line never
        // ends while a reply is being taken apart.
        NoteActivity();
        ProcessData(_readChunk.get(), count);
        NoteActivity();
    });
    if (!fed) EndAfterReceiveFault();
}

bool BurnCmd::AwaitAnswer(DataLinks::DataLink& link, uint32_t timeout) {
    const bool forever = timeout == kWaitForever;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeout);
    std::unique_lock<std::mutex> lock(_respMutex);
    // A port whose receiver faulted answers nothing any more: stop waiting.
    const auto answered = [this] { return _respArrived || _recvFailed; };
    while (!answered()) {
        // Nobody reads a link given up: only the time or a stop ends the wait.
        if (_linkGivenUp) {
            if (!forever) return _respCond.wait_until(lock, deadline, answered);
            _respCond.wait(lock, answered);
            return true;
        }
        uint32_t readMs = DataLinks::kReadForever;
        if (!forever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            readMs = static_cast<uint32_t>(left.count());
        }
        // A stop ends the read; the stop of a hand-over that came after
        // the receive thread's read had ended only makes this one return early.
        lock.unlock();
        ReadLink(link, readMs);
        lock.lock();
    }
    return true;
}

void BurnCmd::Recv_Thread() {
    if (!Support::RunGuarded("RecvThread", [this] { RecvThread(); })) EndAfterReceiveFault();
}

void BurnCmd::RecvThread() {
    auto link = GetDataLink();
    if (!link || !_readChunk) return;  // Init failed
    SPDLOG_INFO("[RecvThread] Thread start");
    while (AwaitTurnToRead()) {
        const DataLinks::ReadEnd end = ReadLink(*link, DataLinks::kReadForever);
        EndTurn();
        if (end == DataLinks::ReadEnd::Stopped && _stopRecv) {
            SPDLOG_ERROR("COM {}:WaitCommEvent trigger GetOverlappedResult 0 break", _port);
            break;
        }
    }
    SPDLOG_INFO("[RecvThread] Thread exit");
}

void BurnCmd::EndAfterReceiveFault() {
    // The guard left the feeding without unwinding it, so the receiver's
    // lock may still be held, by this thread. Release it so that nothing
    // can hang on it, and end the port: from now on every request fails at
    // once with 259 and nobody takes that lock again.
    if (_recvHoldsRespLock) {
        _recvHoldsRespLock = false;
        _respMutex.unlock();
    }
    if (_recvHoldsLock) {
        _recvHoldsLock = false;
        _pkgContext.Mutex().unlock();
    }
    _recvFailed = true;
    {
        std::lock_guard<std::mutex> lock(_respMutex);
        Answer(false);
    }
    WakeAnsweredSender();
    // A fault during the receive thread's read ends its turn; a sender
    // that faulted held the link, so the receive thread was not reading.
    EndTurn();
}

}  // namespace Burn
