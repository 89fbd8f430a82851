// SPDX-License-Identifier: Apache-2.0
// Writing the device row of the UID log.
#include "burn/uid_log.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "support/console.h"
#include "support/hex_text.h"
#include "support/path_text.h"

namespace fs = std::filesystem;

namespace Burn {

namespace {

// Linux has no text mode, so the line end is written as its two bytes.
constexpr const char* kLineEnd = "\r\n";

// Control bytes (NUL and the line ends among them) become \xNN, as in the
// log, so that every device stays on a line of its own; a field holding a
// comma or a quote is quoted.
std::string CsvField(const std::string& text) {
    const std::string escaped = Support::EscapeControlBytes(text);
    if (escaped.find_first_of(",\"") == std::string::npos) return escaped;
    std::string quoted = "\"";
    for (const char c : escaped) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

fs::path UidLogPath(const std::string& workDir, uint32_t port) {
    return Support::PathFromText(workDir) / "UID" / ("COM" + std::to_string(port) + "_UID.csv");
}

bool AppendUidLogRow(const std::string& workDir, uint32_t port, const std::string& uid, std::string& error) {
    const fs::path path = UidLogPath(workDir, port);
    const fs::path dir = path.parent_path();
    try {
        fs::create_directories(dir);
    } catch (const fs::filesystem_error& e) {
        Support::PrintErrorLine(std::string("Exception caught: ") + e.what());
        SPDLOG_ERROR("[ProcessData] {} create_directories fail", Support::TextFromPath(dir));
        error = "cannot create " + Support::TextFromPath(dir) + ": " + e.code().message();
        return false;
    }
    std::error_code ec;
    const bool existed = fs::exists(path, ec);
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (out) {
        if (!existed) out << "UID,DATETIME,PARTCHANGE,BACKUPFILE,WRITEBACKCALI,RESULT" << kLineEnd;
        out << CsvField(uid) << ',' << LocalTimeText() << ",NA,NA,NA,NA" << kLineEnd;
        out.close();
        if (!out.fail()) return true;
    }
    error = "cannot write " + Support::TextFromPath(path) + ": " + std::strerror(errno != 0 ? errno : EIO);
    return false;
}

}  // namespace Burn
