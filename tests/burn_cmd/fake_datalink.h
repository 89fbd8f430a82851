// A data link without a port: what the host writes goes to a scripted
// device, and what the device answers waits in a queue for the receive
// thread. The event wait blocks like the real one until bytes arrive or
// SetAsyncEvent wakes it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/device_frame.h"
#include "connection/connection.h"
#include "datalink/datalink.h"
#include "protocol/package.h"

using Bytes = std::vector<uint8_t>;

class FakeDataLink : public DataLinks::DataLink {
public:
    // Called with every write; returns the bytes the device answers (may be empty).
    std::function<Bytes(const Bytes& written)> device;
    size_t maxChunk = SIZE_MAX;  // largest number of bytes one read delivers
    int waitError = 0;           // non-zero: every event wait fails with this code

    std::string TypeName() override { return "fake"; }
    bool Open() override { return Set(_open, true); }
    bool Close() override { return Set(_open, false); }
    bool IsOpen() override {
        std::lock_guard<std::mutex> lock(_mutex);
        return _open;
    }
    uint64_t Read(uint8_t* buffer, uint64_t size) override {
        std::lock_guard<std::mutex> lock(_mutex);
        uint64_t n = 0;
        for (; n < size && !_toHost.empty(); ++n) {
            buffer[n] = _toHost.front();
            _toHost.pop_front();
        }
        return n;
    }
    uint64_t Write(const uint8_t* data, uint64_t size) override {
        Bytes written(data, data + size);
        Bytes answer = device ? device(written) : Bytes{};
        std::lock_guard<std::mutex> lock(_mutex);
        _writes.push_back(written);
        _toHost.insert(_toHost.end(), answer.begin(), answer.end());
        _idle = false;
        _cond.notify_all();
        return size;
    }
    bool Reserved1() override { return true; }
    bool SetOption(int option, int* value) override {
        if (option != DataLinks::OPTION_BAUDRATE || !value) return false;
        std::lock_guard<std::mutex> lock(_mutex);
        _baud = *value;
        return true;
    }
    bool GetOption(int option, int* value) override {
        if (option != DataLinks::OPTION_BAUDRATE || !value) return false;
        std::lock_guard<std::mutex> lock(_mutex);
        *value = _baud;
        return true;
    }
    std::string GetPortName() override { return "COM9"; }
    int GetBaudrate() override { return _baud; }
    bool BytesAvailable(int, uint32_t* count) override {
        std::lock_guard<std::mutex> lock(_mutex);
        *count = static_cast<uint32_t>(std::min(_toHost.size(), maxChunk));
        return true;
    }
    bool SetPortInfo(const std::string&, int) override { return true; }
    bool WaitEvent(uint32_t*) override {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_waitEvents;
        _cond.notify_all();
        if (waitError != 0) {
            _lastError = waitError;
            return false;
        }
        if (!_toHost.empty()) return true;
        _lastError = DataLinks::kErrorIoPending;
        return false;
    }
    int GetLastErrorCode() override { return _lastError; }
    bool WaitEventResult(uint32_t* count) override {
        std::unique_lock<std::mutex> lock(_mutex);
        _idle = _toHost.empty();
        _cond.notify_all();
        _cond.wait(lock, [this] { return !_toHost.empty() || _wake; });
        _wake = false;
        if (count) *count = 0;
        return true;
    }
    bool SetAsyncEvent() override { return Set(_wake, true); }
    uint64_t Reserved2() override { return 0; }

    // Bytes the device sends on its own (a late reply).
    void Inject(const Bytes& bytes) {
        std::lock_guard<std::mutex> lock(_mutex);
        _toHost.insert(_toHost.end(), bytes.begin(), bytes.end());
        _idle = false;
        _cond.notify_all();
    }
    // Returns once the receive thread has handled everything and waits again.
    void WaitUntilIdle() {
        std::unique_lock<std::mutex> lock(_mutex);
        _cond.wait(lock, [this] { return _idle && _toHost.empty(); });
    }
    void WaitForWrites(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        _cond.wait(lock, [&] { return _writes.size() >= count; });
    }
    void WaitForEventWaits(int count) {
        std::unique_lock<std::mutex> lock(_mutex);
        _cond.wait(lock, [&] { return _waitEvents >= count; });
    }
    int EventWaits() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _waitEvents;
    }
    std::vector<Bytes> Writes() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _writes;
    }

private:
    bool Set(bool& flag, bool value) {
        std::lock_guard<std::mutex> lock(_mutex);
        flag = value;
        _cond.notify_all();
        return true;
    }

    std::mutex _mutex;
    std::condition_variable _cond;
    std::deque<uint8_t> _toHost;
    std::vector<Bytes> _writes;
    bool _open = false;
    bool _wake = false;
    bool _idle = false;
    int _baud = 115200;
    int _lastError = 0;
    int _waitEvents = 0;
};

// The cmd and payload of a request frame the host wrote (cmd 0x7E for the handshake).
struct Request {
    uint16_t cmd = 0xFFFF;
    Bytes payload;
};

inline Request ParseRequest(const Bytes& written) {
    if (written.size() == 3 && written == Bytes{0x7E, 0x7E, 0x7E}) return {0x7E, {}};
    if (written.size() < 11) return {};
    const uint16_t len = static_cast<uint16_t>(written[6] | written[7] << 8);
    return {static_cast<uint16_t>(written[4] | written[5] << 8), Bytes(written.begin() + 8, written.begin() + 8 + len)};
}
