// SPDX-License-Identifier: Apache-2.0
// Attaching a port through ports.d, announcing it, and serving the bytes the
// host sends until the port's session ends.
#pragma once

#include <cstdint>
#include <functional>

#include "line_pacer.h"
#include "pty_port.h"
#include "sim_options.h"

namespace Sim {

enum class PortEnd {
    Stopped,    // SIGINT / SIGTERM
    HostGone,   // the host closed the port for good (--exit-on-close)
    Unplugged,  // --unplug-after or --unplug-at reached
    Left,       // the handler left the port (AT^AUTODL, --unplug-at)
    Failed,     // the port could not be set up
};

struct PortSession {
    // Takes received bytes; false leaves the port.
    std::function<bool(const uint8_t*, size_t)> onBytes;
    // Called on SIGUSR1.
    std::function<void()> onSummaryRequest;
    // Called with the port open and announced, before serving.
    std::function<void(PtyPort&)> onReady;
    // Asked before each wait: how long the port may stay silent before
    // onSilence is called (-1: as long as it likes). A limit only while one
    // is wanted, say while a request is half received, lets an idle port
    // sleep without waking.
    std::function<int()> silenceLimitMs;
    std::function<void()> onSilence;
    uint64_t unplugAfter = 0;
    LinePacer* pacer = nullptr;  // set: bytes are handled only once their wire time has passed
};

// Opens a pseudo-terminal, attaches it as the given port, serves it, and
// detaches and closes it again whatever the reason the session ended.
PortEnd ServePort(const Options& options, const PortIdentity& identity, const PortSession& session);

}  // namespace Sim
