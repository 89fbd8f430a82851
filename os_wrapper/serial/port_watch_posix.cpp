// SPDX-License-Identifier: Apache-2.0
// The port watch on Linux: a libudev monitor of the tty subsystem (a device
// added or removed), inotify on the port map directory and on /dev (where
// the kernel makes and removes device nodes, also where no udev daemon
// runs to send events, as in a container), and an eventfd for Wake, all in
// one poll().
#include "os_wrapper/serial/port_watch.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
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
    udev* context = udev_new();
    udev_monitor* monitor = nullptr;
    int mapWatch = -1;
    int parentWatch = -1;  // while the port map directory does not exist
    std::string mapDir;    // the directory mapWatch watches

    // The port map directory may be set, changed or created after the
    // watch starts: follow it, and until it exists, watch for its creation.
    void FollowMapDir() {
        if (inotify < 0) return;
        const std::string dir = CurrentPortMapDir();
        if (mapWatch >= 0 && dir == mapDir) return;
        for (int* watch : {&mapWatch, &parentWatch}) {
            if (*watch >= 0) ::inotify_rm_watch(inotify, *watch);
            *watch = -1;
        }
        mapDir = dir;
        mapWatch = ::inotify_add_watch(inotify, dir.c_str(), kMapChanges | IN_ONLYDIR);
        if (mapWatch >= 0) return;
        const std::string parent = std::filesystem::path(dir).parent_path().string();
        parentWatch = ::inotify_add_watch(inotify, parent.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    }

    void StartMonitor() {
        if (!context) return;
        monitor = udev_monitor_new_from_netlink(context, "udev");
        if (monitor && (udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
                        udev_monitor_enable_receiving(monitor) < 0)) {
            udev_monitor_unref(monitor);
            monitor = nullptr;
        }
    }

    int MonitorFd() const { return monitor ? udev_monitor_get_fd(monitor) : -1; }

    // Only the wake-up counts: the next scan reads what changed.
    void DrainDevices() {
        while (monitor) {
            udev_device* device = udev_monitor_receive_device(monitor);
            if (!device) break;
            udev_device_unref(device);
        }
    }

    // Takes the pending events; a removed port map directory is followed
    // again at the next wait.
    void DrainEvents() {
        alignas(inotify_event) char events[4096];
        ssize_t got;
        while (inotify >= 0 && (got = ::read(inotify, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if ((event->mask & IN_IGNORED) && event->wd == mapWatch) mapWatch = -1;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
};

PortWatch::PortWatch() : _native(std::make_unique<Native>()) {
    if (_native->inotify >= 0) ::inotify_add_watch(_native->inotify, "/dev", kNodeChanges | IN_ONLYDIR);
    _native->StartMonitor();
}

PortWatch::~PortWatch() {
    if (_native->monitor) udev_monitor_unref(_native->monitor);
    if (_native->context) udev_unref(_native->context);
    if (_native->inotify >= 0) ::close(_native->inotify);
    if (_native->wake >= 0) ::close(_native->wake);
}

void PortWatch::Wait(uint32_t timeout_ms) {
    _native->FollowMapDir();
    // Without inotify, the monitor or the eventfd the entry is ignored, and
    // the wait is a plain timed one.
    pollfd fds[3] = {{_native->inotify, POLLIN, 0}, {_native->wake, POLLIN, 0}, {_native->MonitorFd(), POLLIN, 0}};
    if (::poll(fds, 3, static_cast<int>(timeout_ms)) <= 0) return;
    _native->DrainEvents();
    _native->DrainDevices();
    uint64_t wakes = 0;
    [[maybe_unused]] const ssize_t taken = ::read(_native->wake, &wakes, sizeof wakes);
}

void PortWatch::Wake() {
    const uint64_t one = 1;
    // Fails only without the eventfd: the waiter then ends at its time-out.
    [[maybe_unused]] const ssize_t written = ::write(_native->wake, &one, sizeof one);
}

}  // namespace OSWrapper::Serials
