// SPDX-License-Identifier: Apache-2.0
// A data link without a port: what the host writes goes to a scripted
// device, and what the device answers waits in a queue for the receive
// thread. A read waits like the real one until bytes arrive, its deadline
// passes or StopRead ends it.
#pragma once

#include <algorithm>
#include <chrono>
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
    int readError = 0;           // non-zero: every read fails with this code

    std::string TypeName() override { return "fake"; }
    bool Open() override { return Set(_open, true); }
    bool Close() override { return Set(_open, false); }
    bool IsOpen() override {
        std::lock_guard<std::mutex> lock(_mutex);
        return _open;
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
    DataLinks::ReadResult Read(uint8_t* buffer, uint64_t size, uint32_t timeout_ms) override {
        std::unique_lock<std::mutex> lock(_mutex);
        ++_reads;
        _cond.notify_all();
        if (readError != 0) return {DataLinks::ReadEnd::Failed, 0, readError};
        _idle = _toHost.empty();
        _cond.notify_all();
        const auto arrived = [this] { return !_toHost.empty() || _wake; };
        if (timeout_ms == DataLinks::kReadForever) {
            _cond.wait(lock, arrived);
        } else if (!_cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), arrived)) {
            return {DataLinks::ReadEnd::Deadline, 0, 0};
        }
        if (_wake) {
            _wake = false;
            return {DataLinks::ReadEnd::Stopped, 0, 0};
        }
        uint64_t n = 0;
        for (; n < std::min<uint64_t>(size, maxChunk) && !_toHost.empty(); ++n) {
            buffer[n] = _toHost.front();
            _toHost.pop_front();
        }
        return {DataLinks::ReadEnd::Data, n, 0};
    }
    bool StopRead() override { return Set(_wake, true); }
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
    bool SetPortInfo(const std::string&, int) override { return true; }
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
    void WaitForReads(int count) {
        std::unique_lock<std::mutex> lock(_mutex);
        _cond.wait(lock, [&] { return _reads >= count; });
    }
    int Reads() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reads;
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
    int _reads = 0;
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
