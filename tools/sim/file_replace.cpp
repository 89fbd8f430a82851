// Temporary file plus rename.
#include "file_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Sim {

bool ReplaceFile(const std::string& path, const void* data, size_t size, std::string& error) {
    // The suffix keeps the half-written file out of "*.json" scans.
    std::string temp = path + ".tmp";
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) {
        error = "open " + temp + ": " + std::strerror(errno);
        return false;
    }
    bool written = std::fwrite(data, 1, size, out) == size;
    bool closed = std::fclose(out) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "write " + path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace Sim
