// SPDX-License-Identifier: Apache-2.0
// The serial ports present on Windows: the Ports device class through
// SetupAPI (port name, friendly name, first hardware id), then the port map
// entries whose COM name SetupAPI did not list. Under Wine, SetupAPI lists
// no serial ports: the port map is how simulated devices are attached there.
#include <windows.h>
// SetupAPI needs the types of windows.h first.
#include <setupapi.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "os_wrapper/serial/port_map.h"
#include "support/console.h"
#include "support/path_text.h"

namespace OSWrapper::Serials {
namespace {

// The Ports (COM and LPT) device setup class.
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr DWORD kTextBytes = 1024;
constexpr int kFriendlyNameReads = 20;
constexpr int kFriendlyNameRetryMs = 50;

std::string Utf8FromWide(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr,
                          nullptr);
    return utf8;
}

// A registry or property text of at most kTextBytes bytes, cut at its first
// terminator or at the end of the data returned.
std::wstring TextOf(const wchar_t* data, DWORD bytes) {
    const size_t chars = bytes / sizeof(wchar_t);
    return std::wstring(data, std::find(data, data + chars, L'\0'));
}

bool ReadPortName(HDEVINFO set, SP_DEVINFO_DATA& device, std::wstring& name) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return false;
    wchar_t value[kTextBytes / sizeof(wchar_t)] = {};
    DWORD bytes = sizeof value;
    DWORD type = 0;
    const LONG status =
        ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) return false;
    name = TextOf(value, bytes);
    return true;
}

std::wstring ReadProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t value[kTextBytes / sizeof(wchar_t)] = {};
    DWORD bytes = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, reinterpret_cast<BYTE*>(value),
                                             sizeof value, &bytes)) {
        return {};
    }
    return TextOf(value, bytes);
}

// Appends the ports of the Ports class. False when the device set cannot be had.
bool ListPortsClass(std::vector<PortInfo>& ports) {
    HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return false;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        std::wstring name;
        if (!ReadPortName(set, device, name) || name.find(L"LPT") != std::wstring::npos) continue;
        const std::string port_name = Utf8FromWide(name);
        // A device just plugged in may not have its friendly name yet.
        std::wstring friendly = ReadProperty(set, device, SPDRP_FRIENDLYNAME);
        for (int attempt = 1; friendly.empty() && attempt <= kFriendlyNameReads; ++attempt) {
            SPDLOG_WARN("[EnumSerialPort] port {} friendly name is null, retry {} times, sleep {}ms every time",
                        port_name, attempt, kFriendlyNameRetryMs);
            if (attempt == kFriendlyNameReads) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kFriendlyNameRetryMs));
            friendly = ReadProperty(set, device, SPDRP_FRIENDLYNAME);
        }
        if (friendly.empty()) continue;
        PortInfo port;
        port.name = port_name;
        port.friendlyName = Utf8FromWide(friendly);
        port.hardwareId = Utf8FromWide(ReadProperty(set, device, SPDRP_HARDWAREID));
        ports.push_back(std::move(port));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return true;
}

// Looked up by name rather than by its attributes: Wine answers a query of
// the attributes of a device file (a pseudo-terminal seen through drive Z:)
// with "invalid parameter", but lists it.
bool FindFile(const std::string& path, WIN32_FIND_DATAW& found) {
    if (path.find_first_of("*?") != std::string::npos) return false;
    HANDLE search = ::FindFirstFileW(Support::PathFromUtf8(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    return true;
}

std::string TimeText(const FILETIME& time) {
    return std::to_string((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

}  // namespace

// Only that the file is there: no time of it tells a device file apart
// under Wine, which gives a Linux file its time of last change as its
// creation time, and a pseudo-terminal's time of change moves with the
// traffic on it (every 8 s), so a port in the middle of a burn would look
// replaced and its job be ended as unplugged. A device attached anew still
// counts as another one through its entry, which is then written anew.
std::string FileIdentity(const std::string& path) {
    WIN32_FIND_DATAW found;
    return FindFile(path, found) ? "present" : std::string();
}

std::string FileVersion(const std::string& path) {
    WIN32_FIND_DATAW found;
    if (!FindFile(path, found) || (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        return {};
    }
    return TimeText(found.ftCreationTime) + "@" + TimeText(found.ftLastWriteTime) + "+" +
           std::to_string((uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow);
}

bool EnumSerialPort(std::vector<PortInfo>& ports) {
    ports.clear();
    std::vector<PortInfo> devices;
    if (!ListPortsClass(devices)) {
        Support::PrintLine("error : SetupDiGetClassDevs");
        return false;
    }
    ThePortMap().List(CurrentPortMapDir(), ports);
    // Two map files naming the same port: the first one (by file name) counts.
    std::vector<std::string> names;
    auto seen = [&names](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [&](const PortInfo& port) {
                                   if (seen(port.name)) return true;
                                   names.push_back(port.name);
                                   return false;
                               }),
                ports.end());
    for (PortInfo& port : devices) {
        if (!seen(port.name)) ports.push_back(std::move(port));
    }
    return true;
}

}  // namespace OSWrapper::Serials
