// SPDX-License-Identifier: Apache-2.0
// Test helpers for the serial layer.
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "common/file_contents.h"
#include "os_wrapper/serial/serial.h"

namespace fs = std::filesystem;

namespace TestSupport {

// Gives a test a serial port whose device side it plays itself. ConfigDir creates ports.d and
// points the port map at it; PtyDevice opens a pseudo-terminal, and Attach announces its slave
// path there as a JSON file. Write and Read then work on the master until Hangup closes it.
ConfigDir::ConfigDir() {
    fs::create_directories(PortsDir());
    OSWrapper::Serials::SetPortMapDir(PortsDir().string());
}

PtyDevice::PtyDevice() {
    _master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_master < 0 || ::grantpt(_master) != 0 || ::unlockpt(_master) != 0) throw std::runtime_error("no pty");
    _slavePath = ::ptsname(_master);
}

// Detach and Hangup do nothing when already done, so a test may call either one earlier. The held
// slave is closed last.
PtyDevice::~PtyDevice() {
    Detach();
    Hangup();
    if (_heldSlave >= 0) ::close(_heldSlave);
}

void PtyDevice::Attach(const ConfigDir& config, const std::string& name, const std::string& friendly_name,
                       const std::string& hardware_id) {
    _mapFile = config.PortsDir() / (name + ".json");
    // The temporary file lies in the same directory, so the rename replaces the map file in one
    // step.
    const fs::path temp = _mapFile.string() + ".tmp";
    std::string escaped_id;
    for (char c : hardware_id) {
        // JSON needs each backslash doubled. The other fields are written as given, so they must
        // hold no quotes or backslashes.
        if (c == '\\') escaped_id += '\\';
        escaped_id += c;
    }
    WriteFile(temp, "{\"name\": \"" + name + "\", \"path\": \"" + _slavePath + "\", \"friendlyName\": \"" +
                        friendly_name + "\", \"hardwareId\": \"" + escaped_id + "\"}\n");
    fs::rename(temp, _mapFile);
}

void PtyDevice::Detach() {
    if (_mapFile.empty()) return;
    // With an error code the removal reports failure without throwing, which matters in the
    // destructor.
    std::error_code ec;
    fs::remove(_mapFile, ec);
    _mapFile.clear();
}

void PtyDevice::Hangup() {
    if (_master < 0) return;
    // Opened while the master still exists, because the path goes away with it.
    _heldSlave = ::open(_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::close(_master);
    _master = -1;
}

void PtyDevice::Write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(_master, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("pty write failed");
        done += static_cast<size_t>(n);
    }
}

std::vector<uint8_t> PtyDevice::Read(size_t n) {
    std::vector<uint8_t> bytes;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (bytes.size() < n && std::chrono::steady_clock::now() < limit) {
        pollfd pfd{_master, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        uint8_t chunk[4096];
        // Asks for no more than is still missing, so later bytes stay for the next Read.
        ssize_t got = ::read(_master, chunk, std::min(sizeof chunk, n - bytes.size()));
        if (got <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

std::vector<uint8_t> AllByteValues() {
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

}  // namespace TestSupport
