// The port watch on Linux: inotify on the port map directory and on /dev
// (where the device nodes of USB serial adapters appear), and an eventfd
// for Wake, all in one poll().
#include "os_wrapper/serial/port_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

#include "os_wrapper/serial/port_sources_posix.h"

namespace OSWrapper::Serials {

namespace {
constexpr uint32_t kMapChanges = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
constexpr uint32_t kNodeChanges = IN_CREATE | IN_DELETE;
}  // namespace

struct PortWatch::Native {
    int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int mapWatch = -1;
    std::string mapDir;  // the directory mapWatch watches

    // The port map directory may be set, changed or created after the
    // watch starts: follow it.
    void FollowMapDir() {
        if (inotify < 0) return;
        const std::string dir = CurrentPortMapDir();
        if (mapWatch >= 0 && dir == mapDir) return;
        if (mapWatch >= 0) ::inotify_rm_watch(inotify, mapWatch);
        mapWatch = ::inotify_add_watch(inotify, dir.c_str(), kMapChanges | IN_ONLYDIR);
        mapDir = dir;
    }

    static void Drain(int fd) {
        alignas(inotify_event) char events[4096];
        while (fd >= 0 && ::read(fd, events, sizeof events) > 0) {
        }
    }
};

PortWatch::PortWatch() : _native(std::make_unique<Native>()) {
    if (_native->inotify >= 0) ::inotify_add_watch(_native->inotify, "/dev", kNodeChanges | IN_ONLYDIR);
}

PortWatch::~PortWatch() {
    if (_native->inotify >= 0) ::close(_native->inotify);
    if (_native->wake >= 0) ::close(_native->wake);
}

void PortWatch::Wait(uint32_t timeout_ms) {
    _native->FollowMapDir();
    // Without inotify or the eventfd the entry is ignored, and the wait is a plain timed one.
    pollfd fds[2] = {{_native->inotify, POLLIN, 0}, {_native->wake, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(timeout_ms)) <= 0) return;
    Native::Drain(_native->inotify);
    Native::Drain(_native->wake);
}

void PortWatch::Wake() {
    const uint64_t one = 1;
    if (::write(_native->wake, &one, sizeof one) != sizeof one) {
        // Only when the eventfd is missing: the waiter ends at its time-out.
    }
}

}  // namespace OSWrapper::Serials
