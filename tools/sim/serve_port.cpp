// SPDX-License-Identifier: Apache-2.0
// The read loop of one attached port.
#include "serve_port.h"

#include <poll.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "file_replace.h"
#include "port_map_entry.h"
#include "signals.h"

namespace Sim {
namespace {

using Clock = std::chrono::steady_clock;

// While nobody has the slave open the master reports a hang-up at once; this
// is how often we look again.
constexpr int kHangupRecheckMs = 10;
// Large reads: one call takes whatever the pseudo-terminal holds.
constexpr size_t kReadBlock = 1 << 17;

// What is left of the silence the session allows (-1: no limit; 0: it has
// passed), counted from the last bytes handled.
int SilenceLeftMs(const PortSession& session, Clock::time_point lastBytes) {
    int limit = session.silenceLimitMs ? session.silenceLimitMs() : -1;
    if (limit < 0) return -1;
    auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastBytes).count();
    return static_cast<int>(std::max<int64_t>(0, limit - silent));
}

void Announce(const Options& options, const PortIdentity& identity, const PtyPort& port) {
    std::string line = identity.name + " " + port.path() + "\n";
    std::printf("READY %s", line.c_str());
    std::fflush(stdout);
    std::string error;
    if (!options.readyFile.empty() && !ReplaceFile(options.readyFile, line.data(), line.size(), error))
        SPDLOG_ERROR("ready file: {}", error);
}

PortEnd Serve(const Options& options, PtyPort& port, const PortSession& session) {
    std::vector<uint8_t> buffer(kReadBlock);
    uint64_t received = 0;
    bool hostSeen = false;
    bool hungUp = false;
    Clock::time_point hangupSince;
    // While a frame streams in, the next piece is usually there by the time
    // the last one is handled: read again before going back to the wait.
    bool streaming = false;
    // Counted from when the last bytes were handled, not read: a reply the
    // device held back (--delay) is no silence of the host's.
    Clock::time_point lastBytes = Clock::now();
    while (!StopRequested()) {
        if (TakeSummaryRequest() && session.onSummaryRequest) session.onSummaryRequest();
        short events = POLLIN;
        if (!streaming) {
            int waitMs = SilenceLeftMs(session, lastBytes);
            if (waitMs == 0) {
                session.onSilence();
                continue;
            }
            events = WaitFor(port.fd(), waitMs);
        }
        if (events & POLLIN) {
            const bool queued = streaming;
            ssize_t n = ::read(port.fd(), buffer.data(), buffer.size());
            streaming = n > 0;
            if (n < 0 && errno == EAGAIN) continue;
            if (n > 0) {
                hostSeen = true;
                hungUp = false;
                size_t take = static_cast<size_t>(n);
                bool unplug = session.unplugAfter && received + take >= session.unplugAfter;
                if (unplug) take = static_cast<size_t>(session.unplugAfter - received);
                received += take;
                if (session.pacer && !session.pacer->AwaitReceived(take, queued)) return PortEnd::Stopped;
                if (!session.onBytes(buffer.data(), take)) return PortEnd::Left;
                lastBytes = Clock::now();
                if (unplug) return PortEnd::Unplugged;
                continue;
            }
            if (n < 0 && errno != EIO && errno != EINTR) {
                SPDLOG_ERROR("read {}: {}", port.path(), std::strerror(errno));
                return PortEnd::Failed;
            }
        }
        if (events & (POLLHUP | POLLIN)) {
            // Nobody has the port open (a hang-up, or EIO on read).
            if (!hungUp) hangupSince = Clock::now();
            hungUp = true;
            if (options.exitOnCloseMs && hostSeen &&
                Clock::now() - hangupSince >= std::chrono::milliseconds(*options.exitOnCloseMs))
                return PortEnd::HostGone;
            PauseMs(kHangupRecheckMs);
        }
    }
    return PortEnd::Stopped;
}

}  // namespace

PortEnd ServePort(const Options& options, const PortIdentity& identity, const PortSession& session) {
    PtyPort port;
    PortMapEntry entry;
    std::string error;
    if (!port.Open(error) || !entry.Attach(options.configDir, identity, port.path(), options.winePrefix, error)) {
        SPDLOG_ERROR("{}: {}", identity.name, error);
        return PortEnd::Failed;
    }
    SPDLOG_INFO("{} attached as {} ({})", identity.name, port.path(), entry.file());
    if (session.onReady) session.onReady(port);
    Announce(options, identity, port);
    PortEnd end = Serve(options, port, session);
    // The entry goes first, so the monitor never sees an entry for a dead path.
    entry.Detach();
    port.Close();
    SPDLOG_INFO("{} detached", identity.name);
    return end;
}

}  // namespace Sim
