// The serial ports present on Linux, from two sources: the port map (one
// JSON file per port in "ports.d" beside Setting.json) and the USB serial
// devices that sysfs lists. A map entry wins over a sysfs device with the
// same device node or the same name.
//
// Unpinned USB devices are named by their tty: ttyACM<n> is COM<100+n>,
// ttyUSB<n> is COM<200+n>, any other USB tty <prefix><n> is COM<300+n>.
#include <cjson/cJSON.h>
#include <spdlog/spdlog.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "os_wrapper/serial/serial.h"
#include "setting/burn_setting.h"

namespace fs = std::filesystem;

namespace OSWrapper::Serials {
namespace {

const char kSysClassTty[] = "/sys/class/tty";

struct PresentPort {
    PortInfo info;
    std::string path;  // the device node to open
};

// "COM" followed by a number: the only names the rest of the system can
// turn into work directories and file names.
bool IsComName(const std::string& name) {
    if (name.size() < 4 || name.size() > 13 || name.compare(0, 3, "COM") != 0) return false;
    return std::all_of(name.begin() + 3, name.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string ReadFirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// One parsed map file, kept while the file is unchanged so that the map is
// not re-parsed every scan and a broken file is warned about once.
struct MapFile {
    struct timespec mtime {};
    off_t size = -1;
    bool valid = false;
    PortInfo info;
    std::string path;
};

bool ParseMapFile(const std::string& file, MapFile& entry) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    cJSON* root = cJSON_Parse(text.str().c_str());
    if (!root) return false;
    auto text_of = [root](const char* key, bool required, std::string& out) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
        if (!item) return !required;
        if (!cJSON_IsString(item)) return false;
        out = item->valuestring;
        return true;
    };
    bool ok = cJSON_IsObject(root) && text_of("name", true, entry.info.name) && text_of("path", true, entry.path) &&
              text_of("friendlyName", false, entry.info.friendlyName) &&
              text_of("hardwareId", false, entry.info.hardwareId) && IsComName(entry.info.name) &&
              !entry.path.empty();
    cJSON_Delete(root);
    return ok;
}

class PortMap {
public:
    // The map entries whose device node exists, in file name order.
    void List(const fs::path& dir, std::vector<PresentPort>& ports) {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::string> files;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".json") files.push_back(it->path().string());
        }
        std::sort(files.begin(), files.end());

        std::map<std::string, MapFile> kept;
        for (const std::string& file : files) {
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            MapFile entry;
            auto known = _files.find(file);
            if (known != _files.end() && known->second.size == st.st_size &&
                known->second.mtime.tv_sec == st.st_mtim.tv_sec && known->second.mtime.tv_nsec == st.st_mtim.tv_nsec) {
                entry = known->second;
            } else {
                entry.mtime = st.st_mtim;
                entry.size = st.st_size;
                entry.valid = ParseMapFile(file, entry);
                if (!entry.valid) {
                    SPDLOG_WARN("[EnumSerialPort] skipping {}: not a port entry with a COM name and a path", file);
                }
            }
            kept[file] = entry;
            struct stat node {};
            if (entry.valid && ::stat(entry.path.c_str(), &node) == 0) ports.push_back({entry.info, entry.path});
        }
        _files.swap(kept);
    }

private:
    std::mutex _mutex;
    std::map<std::string, MapFile> _files;
};

PortMap& ThePortMap() {
    static PortMap* map = new PortMap;  // lives to process exit, whatever is destroyed first
    return *map;
}

// The COM number of an unpinned USB tty, or 0 when its name is not <prefix><n>.
unsigned ComNumberOf(const std::string& tty) {
    size_t digits = tty.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(tty[digits - 1]))) --digits;
    if (digits == tty.size() || tty.size() - digits > 6) return 0;
    unsigned n = static_cast<unsigned>(std::stoul(tty.substr(digits)));
    const std::string prefix = tty.substr(0, digits);
    if (prefix == "ttyACM") return 100 + n;
    if (prefix == "ttyUSB") return 200 + n;
    return 300 + n;
}

// Reads one tty's device: a port when it sits on a USB interface.
bool DescribeUsbTty(const fs::path& sys_class_tty, const std::string& tty, PresentPort& port) {
    std::error_code ec;
    // Virtual terminals have no device behind them.
    const fs::path device = fs::canonical(sys_class_tty / tty / "device", ec);
    if (ec) return false;
    // The USB interface is the device itself (ttyACM) or one of its parents
    // (ttyUSB sits below its interface).
    fs::path interface = device;
    while (!fs::exists(interface / "bInterfaceNumber", ec) && interface != interface.root_path()) {
        interface = interface.parent_path();
    }
    if (!fs::exists(interface / "bInterfaceNumber", ec)) return false;
    const unsigned number = ComNumberOf(tty);
    if (number == 0) return false;

    const fs::path usb_device = interface.parent_path();
    port.path = "/dev/" + tty;
    port.info.name = "COM" + std::to_string(number);
    std::string label = ReadFirstLine(interface / "interface");
    if (label.empty()) label = ReadFirstLine(usb_device / "product");
    if (label.empty()) label = "USB Serial Device";
    port.info.friendlyName = label + " (" + port.info.name + ")";

    std::string vid = ReadFirstLine(usb_device / "idVendor");
    std::string pid = ReadFirstLine(usb_device / "idProduct");
    if (!vid.empty() && !pid.empty()) {
        for (std::string* text : {&vid, &pid}) {
            std::transform(text->begin(), text->end(), text->begin(), [](unsigned char c) { return std::toupper(c); });
        }
        port.info.hardwareId = "USB\\VID_" + vid + "&PID_" + pid;
        if (std::atoi(ReadFirstLine(usb_device / "bNumInterfaces").c_str()) > 1) {
            port.info.hardwareId += "&MI_" + ReadFirstLine(interface / "bInterfaceNumber");
        }
    }
    return true;
}

// The USB serial devices in sysfs. A tty is looked at again only when its
// class entry is new (a replugged device gets a new entry), so a scan costs
// one directory read.
class UsbTtys {
public:
    bool List(const fs::path& sys_class_tty, std::vector<PresentPort>& ports) {
        std::lock_guard<std::mutex> lock(_mutex);
        DIR* dir = ::opendir(sys_class_tty.c_str());
        if (!dir) return false;
        std::map<std::string, Known> kept;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string tty = entry->d_name;
            if (tty == "." || tty == "..") continue;
            auto known = _ttys.find(tty);
            if (known != _ttys.end() && known->second.inode == entry->d_ino) {
                kept.insert(*known);
                continue;
            }
            Known fresh;
            fresh.inode = entry->d_ino;
            fresh.isPort = DescribeUsbTty(sys_class_tty, tty, fresh.port);
            kept.emplace(tty, fresh);
        }
        ::closedir(dir);
        _ttys.swap(kept);
        for (const auto& [tty, known] : _ttys) {
            if (known.isPort) ports.push_back(known.port);
        }
        return true;
    }

private:
    struct Known {
        ino_t inode = 0;
        bool isPort = false;
        PresentPort port;
    };
    std::mutex _mutex;
    std::map<std::string, Known> _ttys;  // by tty name, hence in name order
};

UsbTtys& TheUsbTtys() {
    static UsbTtys* ttys = new UsbTtys;
    return *ttys;
}

std::string CanonicalOrSelf(const std::string& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    return ec ? path : resolved.string();
}

bool ListPresentPorts(std::vector<PresentPort>& ports) {
    ports.clear();
    std::vector<PresentPort> hardware;
    if (!TheUsbTtys().List(kSysClassTty, hardware)) {
        std::printf("error : SetupDiGetClassDevs\n");
        return false;
    }
    const fs::path config_dir = fs::path(std::string(BURNSETTING.SettingPath())).parent_path();
    std::vector<PresentPort> mapped;
    ThePortMap().List(config_dir / "ports.d", mapped);

    std::vector<std::string> pinned_names;
    std::vector<std::string> pinned_nodes;
    for (PresentPort& port : mapped) {
        // Two map files naming the same port: the first one (by file name) counts.
        if (std::find(pinned_names.begin(), pinned_names.end(), port.info.name) != pinned_names.end()) continue;
        pinned_names.push_back(port.info.name);
        if (!hardware.empty()) pinned_nodes.push_back(CanonicalOrSelf(port.path));
        ports.push_back(std::move(port));
    }
    for (const PresentPort& port : hardware) {
        const bool pinned =
            std::find(pinned_nodes.begin(), pinned_nodes.end(), port.path) != pinned_nodes.end() ||
            std::find(pinned_names.begin(), pinned_names.end(), port.info.name) != pinned_names.end();
        if (!pinned) ports.push_back(port);
    }
    return true;
}

}  // namespace

bool EnumSerialPort(std::vector<PortInfo>& ports) {
    ports.clear();
    std::vector<PresentPort> present;
    if (!ListPresentPorts(present)) return false;
    for (PresentPort& port : present) ports.push_back(std::move(port.info));
    return true;
}

bool FindPortPath(const std::string& name, std::string& path) {
    std::vector<PresentPort> present;
    ListPresentPorts(present);
    for (const PresentPort& port : present) {
        if (port.info.name == name) {
            path = port.path;
            return true;
        }
    }
    return false;
}

}  // namespace OSWrapper::Serials
