// Progress reports from every burn thread, queued and handed one at a time
// to the caller's callback on a single worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/concurrent_worker.h"
#include "support/error.h"

namespace Controller {

enum ProgressMsgType : uint32_t {
    MSG_JOB_START = 1,
    MSG_FILE_START = 2,
    MSG_HANDSHAKE = 3,
    MSG_CONNECT = 4,
    MSG_CHANGE_BAUD = 5,
    MSG_UPDATE_PTABLE = 6,
    MSG_ERASE = 7,
    MSG_DOWNLOAD_START = 8,
    MSG_DOWNLOAD_PERCENT = 9,
    MSG_DOWNLOAD_END = 10,
    MSG_READ_START = 11,
    MSG_READ_PERCENT = 12,
    MSG_READ_END = 13,
    MSG_RESET = 14,
    MSG_POWER_OFF = 15,
    MSG_FILE_END = 16,
    MSG_JOB_END = 17,
    MSG_JOB_CLEAR = 18,
    MSG_PORT_ERROR = 19,
    MSG_CALI_BACKUP_BEGIN = 20,
    MSG_CALI_BACKUP_DONE = 21,
    MSG_CALI_REPORTED = 22,
    MSG_DEVICE_UID = 23,
};

struct ProgressMsg_t {
    uint32_t port = 0;
    uint32_t type = 0;
    std::string text;
};

using ProgressMsgPtr = std::shared_ptr<ProgressMsg_t>;
using ProgressCallback = void (*)(unsigned port, unsigned type, const char* text);

// What burn threads report through. For the types that carry a file record
// (2, 11, 23) value is the address of a Burn::BurnFileItem; otherwise a number.
class IProcObserver {
public:
    virtual ~IProcObserver() = default;
    virtual bool OnProgress(unsigned port, unsigned type, uint64_t value) = 0;
};

class MsgProcess : public IProcObserver {
public:
    MsgProcess() = default;
    ~MsgProcess() override;

    // Replaces the worker by a fresh running one. A null callback is refused.
    Errors::ErrorPtr Start(ProgressCallback callback);
    // Stops and releases the worker; records still queued are not delivered.
    void Stop();

    bool OnProgress(unsigned port, unsigned type, uint64_t value) override;
    void PushProgressMsg(ProgressMsgPtr msg);

    // Last calibration-backup state of a port (20, 21 or 22), shared with the JSON API.
    std::optional<uint32_t> GetPortState(uint32_t port) const;
    void SetPortState(uint32_t port, uint32_t state);

private:
    void ProcessMsg(ProgressMsgPtr msg);

    std::shared_ptr<Tools::ConcurrentWorker<ProgressMsgPtr>> _worker;  // accessed atomically: producers read it
    std::function<void(unsigned, unsigned, const char*)> _callback;
    std::map<uint32_t, uint32_t> _portStates;
    mutable std::mutex _portStatesMutex;
};

}  // namespace Controller
